/*
 * Turns dlopen and dlsym failures into DynamicLoader errors that carry the loader's message, or a
 * fixed one when dlerror has none.
 */
#include "platform/linux/base/loaded_library.h"

#include <dlfcn.h>

namespace nubrio::linux_platform::loaded_library {

namespace {

platform::Error lastError(const std::string& otherwise) {
    const char* why = dlerror();
    return platform::Error{"DynamicLoader", 0, why ? why : otherwise};
}

}  // namespace

platform::Result<void*> open(const char* file) {
    // RTLD_NOW resolves all symbols here, so a missing one fails the open rather than a later
    // call.
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return lastError(std::string("cannot load ") + file);
    return handle;
}

platform::Result<void*> find(void* handle, const char* name) {
    dlerror();  // drops an earlier message: the one read below is this lookup's
    void* address = dlsym(handle, name);
    if (!address) return lastError(std::string("no ") + name);
    return address;
}

}  // namespace nubrio::linux_platform::loaded_library
