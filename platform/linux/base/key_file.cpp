#include "platform/linux/base/key_file.h"

#include "platform/linux/base/files.h"
#include "platform/linux/base/system_error.h"

namespace nubrio::linux_platform::key_file {

platform::Result<KeyFilePtr> parse(const std::string& text, GKeyFileFlags flags) {
    KeyFilePtr file(g_key_file_new());
    GErrorOut error;
    // GLib stops at the first line it cannot parse (a line without '=', a key before any group) and
    // keeps what came before it.
    if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), flags, error)) return gioError(error.get());
    return file;
}

platform::Result<KeyFilePtr> load(const std::filesystem::path& path, GKeyFileFlags flags) {
    platform::Result<std::string> bytes = files::readFile(path, files::kMaxSettingsBytes);
    if (!bytes) return bytes.error();
    return parse(*bytes, flags);
}

}  // namespace nubrio::linux_platform::key_file
