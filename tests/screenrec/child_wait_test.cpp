/*
 * Runs real child processes through run_capture_output and checks how it ends: with both streams
 * and the exit code, or with an error text when the time limit passes or the program cannot be
 * started.
 */
#include "screenrec/windows/child_wait.h"

#include <gtest/gtest.h>

#include "support/media.h"
#include "support/temp_env.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TempEnvTest;

class ScreenrecQuery : public TempEnvTest {};

// The shell fills stderr first and stdout second, so reading either stream to its end before the
// other would leave child and reader waiting on each other until the limit.
TEST_F(ScreenrecQuery, BothStreamsWhole) {
    // More than a pipe's buffer on each stream before the exit.
    const auto run = screenrec::run_capture_output(
            "/bin/sh",
            {"-c", "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 200000 /dev/zero | tr '\\0' o; exit 3"}, 20s);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->err.size(), 300000u);
    EXPECT_EQ(run->out.size(), 200000u);
    EXPECT_EQ(run->status.code, 3);
}

TEST_F(ScreenrecQuery, EndedAtTheLimit) {
    const auto started = std::chrono::steady_clock::now();
    const auto run = screenrec::run_capture_output("/bin/sleep", {"30"}, 1s);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "не завершился за 1 с");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    // Giving up on the wait is not enough: the child itself must be gone when the call returns.
    EXPECT_TRUE(testsupport::children_named("sleep").empty());
}

TEST_F(ScreenrecQuery, MissingProgramFailsAtOnce) {
    const auto run = screenrec::run_capture_output(env.root() / "no-such-ffmpeg", {"-version"}, 20s);
    ASSERT_FALSE(run);
    EXPECT_NE(run.error().find("No such file"), std::string::npos) << run.error();
}

}  // namespace
