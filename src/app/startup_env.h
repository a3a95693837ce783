#pragma once
// What the application sets in its environment before anything loads ONNX
// Runtime; children inherit it.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace app {

inline constexpr const char* kOrtLibraryName = "libonnxruntime.so";

// OMP_NUM_THREADS for n logical processors: n-1 clamped to 1..4, "2" when unknown (0).
std::string omp_threads_for(unsigned logical_processors);

struct EnvSnapshot {
    std::optional<std::string> omp_num_threads;
    std::optional<std::string> ort_dylib_path;
    bool ort_marker_present = false;  // VL_ORT_PATH_SET_BY_APP, whatever its value
};

// The variables to write, in order. A user's own ORT_DYLIB_PATH (set without
// our marker) and any OMP_NUM_THREADS already present are left alone.
std::vector<std::pair<std::string, std::string>> plan_startup_env(const EnvSnapshot& env, unsigned logical_processors,
                                                                  const std::optional<std::filesystem::path>& exe_path);

EnvSnapshot read_startup_env();

// Plans and writes the variables; false when one cannot be written.
bool prepare_startup_env();

}  // namespace app
