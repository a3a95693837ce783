#pragma once
// The processors this process may use: its affinity mask (taskset, a
// container's cpuset) and its control group's CPU quota, not the machine's
// count — threads beyond them only queue behind each other.
#include <filesystem>
#include <optional>
#include <set>

namespace platform {

// How many processors' worth of time the control group chain above this
// process allows (the tightest level, rounded up); nothing when no quota is
// set. Reads `/proc/self/cgroup` under `proc` and the hierarchies under
// `cgroups` (v2's cpu.max, v1's cpu.cfs_quota_us / cpu.cfs_period_us).
std::optional<unsigned> cgroup_cpu_quota(const std::filesystem::path& proc, const std::filesystem::path& cgroups);

// Distinct cores (package, core) among `cpus`, read from the topology under
// `sys_cpu` (`/sys/devices/system/cpu`); 0 when none can be read.
unsigned cores_among(const std::set<unsigned>& cpus, const std::filesystem::path& sys_cpu);

// The processors in the calling thread's affinity mask; empty when unknown.
std::set<unsigned> allowed_cpus();

}  // namespace platform
