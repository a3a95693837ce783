/*
 * Checks, as plain tables, how the number of OpenMP threads is chosen and which environment
 * variables are to be set at start; the plan is worked out from a snapshot passed in and returned
 * as a list of pairs.
 */
#include "app/startup_env.h"

#include <gtest/gtest.h>

namespace {
using Plan = std::vector<std::pair<std::string, std::string>>;

// One less than the processor count, held between 1 and 4: 4 gives 3, 64 gives 4. 0 is a case of
// its own and gives 2; in unsigned arithmetic 0 - 1 would wrap round to a huge number.
TEST(StartupEnv, OmpThreadsTable) {
    const std::pair<unsigned, const char*> cases[] = {{0, "2"}, {1, "1"}, {2, "1"}, {3, "2"},
                                                      {4, "3"}, {5, "4"}, {8, "4"}, {64, "4"}};
    for (const auto& [n, v] : cases) EXPECT_EQ(app::omp_threads_for(n), v) << n;
}

TEST(StartupEnv, PlanTable) {
    const std::filesystem::path exe = "/opt/velmora/velmora";
    const std::string ours = "/opt/velmora/libonnxruntime.so";
    // The snapshot holds the OMP value, the ORT path and whether our marker is set. A variable
    // that is set but empty counts as the user's choice. A bare file name has no parent directory,
    // so no library path is planned from it.
    struct Case {
        const char* name;
        app::EnvSnapshot env;
        std::optional<std::filesystem::path> exe;
        Plan expected;
    } cases[] = {
            {"nothing set",
             {},
             exe,
             {{"OMP_NUM_THREADS", "4"}, {"ORT_DYLIB_PATH", ours}, {"VL_ORT_PATH_SET_BY_APP", "1"}}},
            {"empty OMP stays",
             {std::string(""), std::nullopt, false},
             exe,
             {{"ORT_DYLIB_PATH", ours}, {"VL_ORT_PATH_SET_BY_APP", "1"}}},
            {"user's ORT path stays", {std::string("2"), std::string("/my/ort.so"), false}, exe, {}},
            {"our marker, even \"0\", lets us rewrite",
             {std::string("2"), std::string("/old/libonnxruntime.so"), true},
             exe,
             {{"ORT_DYLIB_PATH", ours}, {"VL_ORT_PATH_SET_BY_APP", "1"}}},
            {"no executable path", {}, std::nullopt, {{"OMP_NUM_THREADS", "4"}}},
            {"executable without parent",
             {std::string("1"), std::nullopt, false},
             std::filesystem::path("velmora"),
             {}},
    };
    // The order of the pairs counts too; 8 processors give the "4" expected above.
    for (const auto& c : cases) EXPECT_EQ(app::plan_startup_env(c.env, 8, c.exe), c.expected) << c.name;
}

}  // namespace
