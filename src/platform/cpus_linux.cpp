#include "platform/cpus.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

std::optional<unsigned> cpus_of(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return std::nullopt;
    return static_cast<unsigned>(std::max(1LL, (quota + period - 1) / period));
}

// v2: "max 100000" is no limit, "150000 100000" one and a half processors.
std::optional<unsigned> v2_quota(const fs::path& folder) {
    const auto line = first_line(folder / "cpu.max");
    if (!line) return std::nullopt;
    std::istringstream fields(*line);
    std::string quota;
    long long period = 0;
    if (!(fields >> quota >> period) || quota == "max") return std::nullopt;
    try {
        return cpus_of(std::stoll(quota), period);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// v1: a quota of -1 is no limit.
std::optional<unsigned> v1_quota(const fs::path& folder) {
    const auto quota = first_line(folder / "cpu.cfs_quota_us");
    const auto period = first_line(folder / "cpu.cfs_period_us");
    if (!quota || !period) return std::nullopt;
    try {
        return cpus_of(std::stoll(*quota), std::stoll(*period));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A quota set on any level above the process limits it too: the tightest wins.
template <class Read>
std::optional<unsigned> tightest_up(const fs::path& root, const std::string& relative, Read read) {
    std::optional<unsigned> best;
    fs::path folder = root;
    const auto consider = [&] {
        if (const auto cpus = read(folder); cpus && (!best || *cpus < *best)) best = cpus;
    };
    consider();
    for (const auto& part : fs::path(relative).relative_path()) {
        if (part == "..") return best;  // a path outside our namespace's view: stop where it is readable
        folder /= part;
        consider();
    }
    return best;
}

bool names_cpu_controller(const std::string& controllers) {
    std::istringstream list(controllers);
    for (std::string name; std::getline(list, name, ',');)
        if (name == "cpu") return true;
    return false;
}

}  // namespace

std::optional<unsigned> cgroup_cpu_quota(const fs::path& proc, const fs::path& cgroups) {
    std::ifstream in(proc / "self/cgroup");
    std::optional<unsigned> best;
    const auto take = [&](std::optional<unsigned> cpus) {
        if (cpus && (!best || *cpus < *best)) best = cpus;
    };
    // Lines are "id:controllers:path"; v2's is "0::path".
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string relative = line.substr(second + 1);
        if (controllers.empty()) {
            // Hybrid machines mount v2 at "unified" beside the v1 controllers.
            const fs::path root = fs::exists(cgroups / "cgroup.controllers") ? cgroups : cgroups / "unified";
            take(tightest_up(root, relative, v2_quota));
        } else if (names_cpu_controller(controllers)) {
            for (const auto& root : {cgroups / controllers, cgroups / "cpu", cgroups / "cpu,cpuacct"}) {
                if (!fs::is_directory(root)) continue;
                take(tightest_up(root, relative, v1_quota));
                break;
            }
        }
    }
    return best;
}

unsigned cores_among(const std::set<unsigned>& cpus, const fs::path& sys_cpu) {
    std::set<std::pair<std::string, std::string>> cores;
    for (const unsigned cpu : cpus) {
        // Offline processors keep their folder but lose their topology.
        const fs::path topology = sys_cpu / ("cpu" + std::to_string(cpu)) / "topology";
        const auto package = first_line(topology / "physical_package_id");
        const auto core = first_line(topology / "core_id");
        if (package && core) cores.emplace(*package, *core);
    }
    return static_cast<unsigned>(cores.size());
}

std::set<unsigned> allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::set<unsigned> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.insert(cpu);
    return cpus;
}

namespace {

// Read once a run: every parallel pass asks, and a quota is set when the
// program starts, not while it runs.
std::optional<unsigned> own_quota() {
    static const auto quota = cgroup_cpu_quota("/proc", "/sys/fs/cgroup");
    return quota;
}

}  // namespace

unsigned logical_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    long count = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : ::sysconf(_SC_NPROCESSORS_ONLN);
    if (count <= 0) return 0;
    if (const auto quota = own_quota()) count = std::min<long>(count, *quota);
    return static_cast<unsigned>(count);
}

unsigned physical_cores() {
    unsigned cores = cores_among(allowed_cpus(), "/sys/devices/system/cpu");
    if (cores == 0) return 0;
    if (const auto quota = own_quota()) cores = std::min(cores, *quota);
    return cores;
}

}  // namespace platform
