#include "platform/linux/desktop/gio_library.h"

#include <optional>
#include <string>

#include "platform/error.h"

#include "platform/linux/base/loaded_library.h"
#include "platform/linux/base/program_log.h"

namespace nubrio::linux_platform::gio {

namespace {

struct Functions {
    Library functions{};
    std::optional<platform::Error> failure;  // the first function that could not be had
};

Functions load() {
    Functions loaded;
    platform::Result<void*> handle = loaded_library::open("libgio-2.0.so.0");
    if (!handle) {
        loaded.failure = handle.error();
    } else {
        Library& f = loaded.functions;
#define NUBRIO_GIO_FIND(name)                                                                   \
    if (auto found = loaded_library::find<decltype(f.name)>(*handle, "g_" #name); found)        \
        f.name = *found;                                                                        \
    else if (!loaded.failure)                                                                   \
        loaded.failure = found.error();
        NUBRIO_GIO_FUNCTIONS(NUBRIO_GIO_FIND)
#undef NUBRIO_GIO_FIND
    }
    // Every caller gets the error and goes on without GIO; said once here, as it is found once.
    if (loaded.failure) program_log::write("cannot use GIO: " + loaded.failure->message);
    return loaded;
}

}  // namespace

const Library* library(GError** error) {
    static const Functions loaded = load();  // thread-safe, once
    if (!loaded.failure) return &loaded.functions;
    // GIO's own error domain, named without its quark function, which lives in GIO.
    g_set_error(error, g_quark_from_static_string("g-io-error-quark"), G_IO_ERROR_NOT_SUPPORTED, "%s",
                loaded.failure->message.c_str());
    return nullptr;
}

}  // namespace nubrio::linux_platform::gio
