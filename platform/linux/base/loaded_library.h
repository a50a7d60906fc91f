#pragma once
// Libraries opened at run time rather than linked, to keep them off the start. They are never closed:
// what they hand out lives as long as the program.
#include "platform/error.h"

namespace nubrio::linux_platform::loaded_library {

// The library's handle (a name is looked up as the dynamic loader does, a path is taken as it is), or
// the loader's error.
platform::Result<void*> open(const char* file);

// The symbol's address, or the loader's error.
platform::Result<void*> find(void* handle, const char* name);

template <typename Function>
platform::Result<Function> find(void* handle, const char* name) {
    platform::Result<void*> found = find(handle, name);
    if (!found) return found.error();
    return reinterpret_cast<Function>(*found);
}

}  // namespace nubrio::linux_platform::loaded_library
