#pragma once
// What the runtime-backed tests share: the runtime library the build uses and
// the preprocessor models copied beside the executable.
#include <cstdlib>
#include <filesystem>
#include "test_paths.h"

namespace asrtest {

// Points ORT_DYLIB_PATH at the build's runtime unless the run already set it.
inline void use_build_runtime() { ::setenv("ORT_DYLIB_PATH", VELMORA_ORT_LIBRARY, 0); }

inline std::filesystem::path shipped_resources() {
    return std::filesystem::path(VELMORA_EXE).parent_path() / "resources";
}

inline std::filesystem::path source_dir() { return VELMORA_SOURCE_DIR; }

}  // namespace asrtest
