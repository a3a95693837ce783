#pragma once
#include <string>

#include "lib/result.h"

namespace platform {

// A shared library loaded for the life of the process.
lib::Result<void*> load_library(const std::string& path);
lib::Result<void*> find_symbol(void* library, const char* name);

}  // namespace platform
