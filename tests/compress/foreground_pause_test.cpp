// Foreground work freezing and thawing a running background compression, with
// a real child process in the compression's slot.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "compress/foreground_pause.h"
#include "compress/pause_holders.h"
#include "compress/pause_state.h"
#include "ffmpeg/pausable.h"
#include "platform/process.h"
#include "support/log_lines.h"
#include "support/media.h"
#include "support/temp_env.h"

namespace {

using namespace std::chrono_literals;

// A stand-in encoder: a sleeping child registered as the running compression.
class RunningCompression {
public:
    RunningCompression() {
        platform::ChildSpec launch;
        launch.program = "/bin/sleep";
        launch.args = {"60"};
        auto child = platform::spawn_child(launch);
        if (child) pid = child->pid;
        if (pid) ffmpeg::register_pausable(pid);
        auto& pause = compress::pause_state();
        std::lock_guard lock(pause.lock);
        pause.pid = pid;
        pause.paused = false;
    }
    ~RunningCompression() {
        auto& pause = compress::pause_state();
        {
            std::lock_guard lock(pause.lock);
            pause.pid = 0;
            pause.paused = false;
        }
        if (pid == 0) return;
        ffmpeg::unregister_pausable(pid);
        platform::kill_child(pid);
        (void)platform::wait_child(pid);
    }
    // 'T' while stopped; waits a little for the signal to land.
    char state(char expected) const {
        for (int i = 0; i < 100; ++i) {
            const auto s = testsupport::process_state(pid);
            if (!s || *s == expected) return s.value_or('?');
            std::this_thread::sleep_for(10ms);
        }
        return testsupport::process_state(pid).value_or('?');
    }
    std::uint32_t pid = 0;
};

class ForegroundPause : public testsupport::TempEnvTest {};

TEST_F(ForegroundPause, OverlappingTasksThawOnlyAfterTheLast) {
    RunningCompression encoder;
    ASSERT_NE(encoder.pid, 0u);
    const auto holders = compress::pause_holders.load();

    const bool first = compress::pause_for_recording();
    const bool second = compress::pause_for_recording();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(encoder.state('T'), 'T');
    EXPECT_EQ(compress::pause_holders.load(), holders + 2);

    compress::resume_after_recording(first);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(encoder.state('T'), 'T') << "the second task still holds it";
    compress::resume_after_recording(second);
    EXPECT_NE(encoder.state('S'), 'T');
    EXPECT_EQ(compress::pause_holders.load(), holders);
    EXPECT_FALSE(compress::pause_state().paused);
    EXPECT_EQ(testsupport::log_entries(),
              (std::vector<std::string>{"INFO сжатие на паузе: считаем то, что важнее", "INFO сжатие продолжено"}));
}

TEST_F(ForegroundPause, NoCompressionAnswersFalseAndOnlyCountsTheTask) {
    const auto holders = compress::pause_holders.load();
    const bool paused = compress::pause_for_recording();
    EXPECT_FALSE(paused);
    EXPECT_EQ(compress::pause_holders.load(), holders + 1);
    compress::resume_after_recording(paused);
    EXPECT_EQ(compress::pause_holders.load(), holders);
    EXPECT_TRUE(testsupport::log_entries().empty());
}

TEST_F(ForegroundPause, CompressionThatEndedWhileFrozenLeavesNoMarkBehind) {
    bool paused = false;
    {
        RunningCompression encoder;
        paused = compress::pause_for_recording();
        ASSERT_TRUE(paused);
        auto& pause = compress::pause_state();
        std::lock_guard lock(pause.lock);
        pause.pid = 0;  // the encoder's run ended
        pause.paused = true;
    }
    {
        auto& pause = compress::pause_state();
        std::lock_guard lock(pause.lock);
        pause.paused = true;
    }
    compress::resume_after_recording(paused);
    EXPECT_FALSE(compress::pause_state().paused);
    EXPECT_TRUE(testsupport::log_entries_starting("INFO сжатие продолжено").empty());
}

// A preview copy or the next compression may take the slot while the pause
// holds; the resume still thaws the child it stopped, and only that one.
TEST_F(ForegroundPause, TheResumeThawsTheChildItFrozeWhoeverHoldsTheSlot) {
    RunningCompression frozen;
    const bool paused = compress::pause_for_recording();
    ASSERT_TRUE(paused);
    EXPECT_EQ(frozen.state('T'), 'T');
    std::uint32_t frozen_pid = frozen.pid;
    {
        RunningCompression next;  // takes the slot, as a new encode does
        EXPECT_NE(next.state('S'), 'T');
        auto& pause = compress::pause_state();
        {
            std::lock_guard lock(pause.lock);
            pause.paused = true;
        }
        compress::resume_after_recording(paused);
        EXPECT_NE(frozen.state('S'), 'T');
        EXPECT_NE(next.state('S'), 'T');
        EXPECT_EQ(pause.frozen, 0u);
    }
    EXPECT_NE(testsupport::process_state(frozen_pid).value_or('?'), 'T');
}

}  // namespace
