#include "ffmpeg/pausable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "ffmpeg/pipe.h"
#include "platform/process.h"
#include "support/media.h"

namespace {

using namespace std::chrono_literals;

TEST(Pausable, ListKeepsOrderAndUnregisterDropsEveryCopy) {
    const auto before = ffmpeg::pausable_snapshot();
    ffmpeg::register_pausable(4001, ffmpeg::Pausable::Preview);
    ffmpeg::register_pausable(4002, ffmpeg::Pausable::Preview);
    ffmpeg::register_pausable(4001, ffmpeg::Pausable::Preview);
    auto now = ffmpeg::pausable_snapshot();
    EXPECT_EQ(std::vector<std::uint32_t>(now.end() - 3, now.end()), (std::vector<std::uint32_t>{4001, 4002, 4001}));
    ffmpeg::unregister_pausable(4001);
    ffmpeg::unregister_pausable(4999);  // never registered
    now = ffmpeg::pausable_snapshot();
    EXPECT_EQ(std::count(now.begin(), now.end(), 4001u), 0);
    ffmpeg::unregister_pausable(4002);
    EXPECT_EQ(ffmpeg::pausable_snapshot(), before);
    EXPECT_EQ(ffmpeg::pausable_count(), before.size());
}

TEST(Pausable, SuspendStopsTheWholeChildAndResumeContinuesIt) {
    platform::ChildSpec launch;
    launch.program = "/bin/sh";
    launch.args = {"-c", "sleep 30 & wait"};
    auto child = platform::spawn_child(launch);
    ASSERT_TRUE(child) << child.error();
    std::this_thread::sleep_for(200ms);
    const auto sleeper = testsupport::children_named("sleep", child->pid);
    ASSERT_EQ(sleeper.size(), 1u);

    ASSERT_TRUE(ffmpeg::suspend_process(child->pid, true));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(testsupport::process_state(child->pid), 'T');
    EXPECT_EQ(testsupport::process_state(sleeper[0]), 'T');  // its helper with it
    ASSERT_TRUE(ffmpeg::suspend_process(child->pid, false));
    std::this_thread::sleep_for(100ms);
    EXPECT_NE(testsupport::process_state(child->pid), 'T');

    platform::kill_child(child->pid);
    const auto status = platform::wait_child(child->pid);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->signalled);
    EXPECT_EQ(platform::describe(*status), "signal: 9 (SIGKILL)");
}

TEST(DrainPipe, CollectsEverythingOrNothing) {
    EXPECT_EQ(ffmpeg::drain_pipe(platform::Fd()), "");
    for (const std::string& body :
         std::vector<std::string>{"true", "printf 'line\\n'; head -c 200000 /dev/zero | tr '\\0' x"}) {
        platform::ChildSpec launch;
        launch.program = "/bin/sh";
        launch.args = {"-c", "(" + body + ") >&2"};
        launch.err = platform::ChildOutput::Pipe;
        auto child = platform::spawn_child(launch);
        ASSERT_TRUE(child);
        const std::string got = ffmpeg::drain_pipe(std::move(child->err));
        (void)platform::wait_child(child->pid);
        EXPECT_EQ(got.size(), body == "true" ? 0u : 5u + 200000u) << body;
    }
}

TEST(ChildProcess, RunsBelowNormalInItsOwnGroupWithNullInput) {
    platform::ChildSpec launch;
    launch.program = "/bin/sh";
    launch.args = {"-c", "cut -d' ' -f5,19 /proc/self/stat; cat; echo end"};
    launch.below_normal = true;
    launch.out = platform::ChildOutput::Pipe;
    auto child = platform::spawn_child(launch);
    ASSERT_TRUE(child);
    const std::string out = ffmpeg::drain_pipe(std::move(child->out));
    (void)platform::wait_child(child->pid);
    // The "cut" is a child of the shell, so its group is the shell's pid.
    EXPECT_EQ(out, std::to_string(child->pid) + " 10\nend\n");
}

TEST(ChildProcess, StagesChainThroughPipesAndAGoneReaderIsAnError) {
    platform::ChildSpec first;
    first.program = "/usr/bin/tr";
    first.args = {"a-z", "A-Z"};
    first.in = platform::ChildInput::Pipe;
    first.out = platform::ChildOutput::Pipe;
    auto upper = platform::spawn_child(first);
    ASSERT_TRUE(upper) << upper.error();
    platform::ChildSpec second;
    second.program = "/usr/bin/rev";
    second.in = platform::ChildInput::FromFd;
    second.in_fd = upper->out.get();
    second.out = platform::ChildOutput::Pipe;
    auto reversed = platform::spawn_child(second);
    ASSERT_TRUE(reversed) << reversed.error();
    upper->out.reset();  // the second stage holds it now

    const std::string text = "stage one\nstage two\n";
    ASSERT_TRUE(platform::write_all(upper->in, text.data(), text.size()));
    upper->in.reset();
    EXPECT_EQ(ffmpeg::drain_pipe(std::move(reversed->out)), "ENO EGATS\nOWT EGATS\n");
    EXPECT_TRUE(platform::wait_child(upper->pid)->success());
    EXPECT_TRUE(platform::wait_child(reversed->pid)->success());

    platform::ChildSpec quits;
    quits.program = "/bin/true";
    quits.in = platform::ChildInput::Pipe;
    auto gone = platform::spawn_child(quits);
    ASSERT_TRUE(gone);
    (void)platform::wait_child(gone->pid);
    const std::string block(1 << 16, 'x');
    const auto wrote = platform::write_all(gone->in, block.data(), block.size());
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error(), "Broken pipe");
}

TEST(ChildProcess, MissingProgramIsASpawnError) {
    platform::ChildSpec launch;
    launch.program = "/nonexistent/tool";
    const auto child = platform::spawn_child(launch);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "No such file or directory");
}

}  // namespace
