#include "platform/linux/base/utf8.h"

#include <glib.h>

namespace nubrio::linux_platform {

// GLib refuses NUL in a text of known length: each run between NULs is validated on its own.
bool isValidUtf8(std::string_view text) {
    for (;;) {
        const std::size_t nul = text.find('\0');
        const std::string_view run = text.substr(0, nul);
        if (!g_utf8_validate_len(run.data(), run.size(), nullptr)) return false;
        if (nul == std::string_view::npos) return true;
        text.remove_prefix(nul + 1);
    }
}

}  // namespace nubrio::linux_platform
