/*
 * Checks how many processors the process may use, from a control group quota and from the
 * processor topology. Each test writes small text files into a temporary folder laid out like
 * /proc, the cgroup mount or the sysfs processor folder, and passes those roots to the functions
 * under test. The machine's real limits and processors therefore don't affect the results. The
 * quota test runs from a table, with a new folder tree for each row.
 */
#include "platform/cpus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;

// The path is relative to the cgroup root; the text is written with a line break added.
struct File {
    std::string path;
    std::string text;
};

// `self_cgroup` becomes the content of proc/self/cgroup, which names the group the process is in.
// An empty `cpus` means that no limit applies.
struct QuotaRow {
    const char* name;
    std::string self_cgroup;
    std::vector<File> files;
    std::optional<unsigned> cpus;
};

TEST(ProcessorsTheProcessMayUse, QuotaOfTheTightestControlGroupAbove) {
    // A quota is a time budget per period, rounded up to whole processors: 150000 of 100000 is 1.5
    // and gives 2, and 1000 of 100000 gives 1 rather than 0. For /box/app the parent allows 1 and
    // the group itself 4, so 1 wins. The hybrid row has no cgroup.controllers at the root and
    // keeps its v2 tree under unified/.
    const std::vector<QuotaRow> rows{
            {"v2 without a limit",
             "0::/user.slice/app\n",
             {{"cgroup.controllers", "cpu"}, {"user.slice/app/cpu.max", "max 100000"}},
             std::nullopt},
            {"v2 one and a half processors, rounded up",
             "0::/app\n",
             {{"cgroup.controllers", "cpu"}, {"app/cpu.max", "150000 100000"}},
             2u},
            {"v2 a parent tighter than the process's own",
             "0::/box/app\n",
             {{"cgroup.controllers", "cpu"}, {"box/cpu.max", "100000 100000"}, {"box/app/cpu.max", "400000 100000"}},
             1u},
            {"v2 in a container's own namespace",
             "0::/\n",
             {{"cgroup.controllers", "cpu"}, {"cpu.max", "200000 100000"}},
             2u},
            {"v2 beside v1 on a hybrid machine",
             "0::/app\n1:cpu:/\n",
             {{"unified/app/cpu.max", "300000 100000"},
              {"cpu/cpu.cfs_quota_us", "-1"},
              {"cpu/cpu.cfs_period_us", "100000"}},
             3u},
            {"v1 without a limit",
             "4:cpu,cpuacct:/app\n",
             {{"cpu,cpuacct/app/cpu.cfs_quota_us", "-1"}, {"cpu,cpuacct/app/cpu.cfs_period_us", "100000"}},
             std::nullopt},
            {"v1 two processors",
             "4:cpu,cpuacct:/app\n",
             {{"cpu,cpuacct/app/cpu.cfs_quota_us", "200000"}, {"cpu,cpuacct/app/cpu.cfs_period_us", "100000"}},
             2u},
            {"v1 a tiny quota still gives one",
             "2:cpu:/\n",
             {{"cpu/cpu.cfs_quota_us", "1000"}, {"cpu/cpu.cfs_period_us", "100000"}},
             1u},
            {"an unreadable quota is no limit",
             "0::/app\n",
             {{"cgroup.controllers", "cpu"}, {"app/cpu.max", "lots"}},
             std::nullopt},
            {"no control groups at all", "", {}, std::nullopt},
    };
    for (const auto& row : rows) {
        testsupport::TempEnv env;
        const fs::path proc = env.root() / "proc", cgroups = env.root() / "cgroup";
        fs::create_directories(proc / "self");
        fs::create_directories(cgroups);
        testsupport::write_text(proc / "self/cgroup", row.self_cgroup);
        for (const auto& file : row.files) {
            // Paths such as user.slice/app/cpu.max need their folders before the file can be
            // written.
            fs::create_directories((cgroups / file.path).parent_path());
            testsupport::write_text(cgroups / file.path, file.text + "\n");
        }
        EXPECT_EQ(platform::cgroup_cpu_quota(proc, cgroups), row.cpus) << row.name;
    }
}

TEST(ProcessorsTheProcessMayUse, CoresCountSiblingsOnceAndSkipOfflineProcessors) {
    testsupport::TempEnv env;
    const fs::path sys = env.root() / "cpu";
    // cpu0 and cpu1 are one core's two threads, cpu2 another core, cpu3 offline.
    const std::vector<std::pair<int, std::string>> topology{{0, "0"}, {1, "0"}, {2, "1"}};
    for (const auto& [cpu, core] : topology) {
        const fs::path folder = sys / ("cpu" + std::to_string(cpu)) / "topology";
        fs::create_directories(folder);
        testsupport::write_text(folder / "physical_package_id", "0\n");
        testsupport::write_text(folder / "core_id", core + "\n");
    }
    // An offline processor keeps its folder but has no topology in it, so it adds no core: {0, 1,
    // 2, 3} still gives 2, and {3} alone gives 0.
    fs::create_directories(sys / "cpu3");
    EXPECT_EQ(platform::cores_among({0, 1}, sys), 1u);
    EXPECT_EQ(platform::cores_among({0, 2}, sys), 2u);
    EXPECT_EQ(platform::cores_among({0, 1, 2, 3}, sys), 2u);
    EXPECT_EQ(platform::cores_among({3}, sys), 0u);
}

}  // namespace
