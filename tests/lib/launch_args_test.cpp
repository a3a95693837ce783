/*
 * Checks two functions over argument lists whose first element is the program name: one decides
 * whether the very next argument selects host mode, the other drops launch-specific arguments from
 * a restart command.
 */
#include "lib/launch_args.h"

#include <gtest/gtest.h>

namespace {
using Args = std::vector<std::string>;

TEST(LaunchArgs, HostModeOnlyWhenFirstArgument) {
    EXPECT_TRUE(lib::is_vst_host_launch({"velmora", "--vst-host", "scan"}));
    EXPECT_TRUE(lib::is_vst_host_launch({"velmora", "--vst-host"}));
    EXPECT_FALSE(lib::is_vst_host_launch({"velmora", "--autostart", "--vst-host"}));
    EXPECT_FALSE(lib::is_vst_host_launch({"velmora", "--VST-HOST"}));
    EXPECT_FALSE(lib::is_vst_host_launch({"velmora"}));
}

// `--ctx` takes up to two following values with it, so a list that ends early still works:
// {velmora, --ctx, only-one} becomes {velmora}.
TEST(LaunchArgs, RestartRecordTable) {
    struct Case {
        Args in, out;
    } cases[] = {
            {{"velmora", "--ctx", "transcribe", "/a b.mp4", "--autostart", "x"}, {"velmora", "x"}},
            {{"velmora", "keep", "--ctx"}, {"velmora", "keep"}},
            {{"velmora", "--ctx", "only-one"}, {"velmora"}},
            {{"velmora", "--autostart", "--autostart"}, {"velmora"}},
            {{"velmora", "a", "b"}, {"velmora", "a", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(lib::restart_args(c.in), c.out);
}

}  // namespace
