#pragma once
// Whole files: reading one at once with a bound, and replacing one so that a reader never sees half.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.h"

namespace nubrio::linux_platform::files {

// The content of a regular file of at most `maxBytes`, or why not: missing (isMissing), unreadable,
// of another kind (a FIFO or a device would block or never end) or larger. Links are followed.
// Opening never waits. Every error names the path; nothing is logged here.
platform::Result<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes);

// Whether readFile's error says only that there is no file (nothing worth a line in the log).
bool isMissing(const platform::Error& error);

// Why a file that a library will read by itself (GIO's lists and desktop entries) is unfit for it, as
// readFile would judge it: a FIFO or a device (the library would wait, or never reach the end), or a
// regular file larger than `maxBytes`. None otherwise, also when it is missing or cannot be opened
// (the library skips it as well). Nothing is read and opening never waits.
std::optional<platform::Error> unfitForReading(const std::filesystem::path& path, std::size_t maxBytes);

// A bound for settings files (mimeapps lists, desktop entries, desktops' settings and themes): far
// above any real one.
inline constexpr std::size_t kMaxSettingsBytes = 1024 * 1024;

// Writes through a temporary file in the same folder and a rename, after creating the folder and its
// parents (private to the user), so a reader never sees half a file and a failure leaves none
// behind. The file gets `mode` (less the umask). A link at `path` is replaced, not followed.
std::optional<platform::Error> writeFileAtomically(const std::filesystem::path& path, const std::string& contents,
                                                   int mode = 0666);

}  // namespace nubrio::linux_platform::files
