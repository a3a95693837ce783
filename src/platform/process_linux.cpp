#include <unistd.h>

#include <mutex>
#include <system_error>

#include "platform/process.h"

namespace platform {

namespace {
std::mutex g_override_lock;
std::optional<std::filesystem::path> g_override;
}  // namespace

void set_executable_path_for_tests(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(g_override_lock);
    g_override = std::move(path);
}

std::optional<std::filesystem::path> executable_path() {
    {
        std::lock_guard lock(g_override_lock);
        if (g_override) return g_override;
    }
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

unsigned logical_processors() {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 0;
}

}  // namespace platform
