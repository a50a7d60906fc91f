#pragma once
// Key files (desktop entries, mimeapps lists, the desktops' INI settings) read whole or not at all: a
// file that GLib cannot parse completely is never taken for the part it did parse, so nothing writes
// back a file it only half read.
#include <filesystem>
#include <string>

#include <glib.h>

#include "platform/error.h"
#include "platform/linux/base/glib_owner.h"

namespace nubrio::linux_platform::key_file {

// Parses a key file's whole text; the error is GLib's.
platform::Result<KeyFilePtr> parse(const std::string& text, GKeyFileFlags flags = G_KEY_FILE_NONE);

// Reads the file through files::readFile (a regular file of at most files::kMaxSettingsBytes, never
// waiting) and parses it: readFile's error (naming the path; files::isMissing tells a missing file) or
// GLib's.
platform::Result<KeyFilePtr> load(const std::filesystem::path& path, GKeyFileFlags flags = G_KEY_FILE_NONE);

}  // namespace nubrio::linux_platform::key_file
