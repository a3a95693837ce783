#include "app/startup_env.h"

#include <algorithm>
#include <cstdlib>

#include "platform/process.h"

namespace app {
namespace {

std::optional<std::string> getenv_opt(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace

std::string omp_threads_for(unsigned n) {
    if (n == 0) return "2";
    return std::to_string(std::clamp(n - 1, 1u, 4u));
}

std::vector<std::pair<std::string, std::string>> plan_startup_env(
        const EnvSnapshot& env, unsigned logical_processors, const std::optional<std::filesystem::path>& exe_path) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!env.omp_num_threads) out.emplace_back("OMP_NUM_THREADS", omp_threads_for(logical_processors));
    const bool ours_to_set = !env.ort_dylib_path || env.ort_marker_present;
    if (ours_to_set && exe_path && exe_path->has_parent_path()) {
        out.emplace_back("ORT_DYLIB_PATH", (exe_path->parent_path() / kOrtLibraryName).string());
        out.emplace_back("VL_ORT_PATH_SET_BY_APP", "1");
    }
    return out;
}

EnvSnapshot read_startup_env() {
    return {getenv_opt("OMP_NUM_THREADS"), getenv_opt("ORT_DYLIB_PATH"),
            getenv_opt("VL_ORT_PATH_SET_BY_APP").has_value()};
}

bool prepare_startup_env() {
    const auto plan = plan_startup_env(read_startup_env(), platform::logical_processors(), platform::executable_path());
    return std::all_of(plan.begin(), plan.end(),
                       [](const auto& kv) { return ::setenv(kv.first.c_str(), kv.second.c_str(), 1) == 0; });
}

}  // namespace app
