#include <dlfcn.h>

#include "platform/dylib.h"

namespace platform {

lib::Result<void*> load_library(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return lib::fail(std::string(::dlerror()));
    return handle;
}

lib::Result<void*> find_symbol(void* library, const char* name) {
    ::dlerror();
    void* sym = ::dlsym(library, name);
    if (!sym) return lib::fail(std::string("нет символа ") + name);
    return sym;
}

}  // namespace platform
