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
#include "support/running_compression.h"
#include "support/media.h"
#include "support/temp_env.h"

namespace {

using namespace std::chrono_literals;

using testsupport::RunningCompression;

class ForegroundPause : public testsupport::TempEnvTest {};

TEST_F(ForegroundPause, OverlappingTasksThawOnlyAfterTheLast) {
    RunningCompression encoder;
    ASSERT_NE(encoder.pid, 0u);
    // The counter is shared by the whole process, so the test compares with its starting value
    // instead of assuming zero.
    const auto holders = compress::pause_holders.load();

    const bool first = compress::pause_for_recording();
    // The second call finds the child already stopped and still answers true. Each caller passes
    // its own answer back to resume_after_recording, which lowers the count by one: +2 here, +1
    // after the first resume, then back to the start.
    const bool second = compress::pause_for_recording();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(encoder.state('T'), 'T');
    EXPECT_EQ(compress::pause_holders.load(), holders + 2);

    compress::resume_after_recording(first);
    // Leaves time for a mistaken thaw to show before the state is read. 'T' is the Linux process
    // state for stopped.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(encoder.state('T'), 'T') << "the second task still holds it";
    compress::resume_after_recording(second);
    EXPECT_NE(encoder.state('S'), 'T');
    EXPECT_EQ(compress::pause_holders.load(), holders);
    EXPECT_FALSE(compress::pause_state().paused);
    // Two pauses and two resumes give one line each: only the first freeze and the last thaw are
    // logged.
    EXPECT_EQ(testsupport::log_entries(),
              (std::vector<std::string>{"INFO сжатие на паузе: считаем то, что важнее", "INFO сжатие продолжено"}));
}

TEST_F(ForegroundPause, NoCompressionAnswersFalseAndOnlyCountsTheTask) {
    const auto holders = compress::pause_holders.load();
    const bool paused = compress::pause_for_recording();
    EXPECT_FALSE(paused);
    EXPECT_EQ(compress::pause_holders.load(), holders + 1);
    // Even a false answer has to be handed back, otherwise the holder count would stay one too
    // high.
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
        // Declared after the encoder, so the lock is released before the encoder is destroyed at
        // the end of the block.
        std::lock_guard lock(pause.lock);
        pause.pid = 0;  // the encoder's run ended
        pause.paused = true;
    }
    {
        auto& pause = compress::pause_state();
        std::lock_guard lock(pause.lock);
        // Sets the mark again after the encoder is gone, so the resume is sure to meet a leftover
        // mark with no compression behind it.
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
            // Marks the slot as paused although its new child is running, so the resume can't rely
            // on the slot to tell which child to thaw. The inner block drops the lock before the
            // resume is called.
            pause.paused = true;
        }
        compress::resume_after_recording(paused);
        EXPECT_NE(frozen.state('S'), 'T');
        EXPECT_NE(next.state('S'), 'T');
        // Zero means that no stopped child is remembered, so a later resume has no old pid to act
        // on.
        EXPECT_EQ(pause.frozen, 0u);
    }
    // A process that has already ended has no state. The '?' stands in for it and passes, since
    // only a child left stopped would be wrong.
    EXPECT_NE(testsupport::process_state(frozen_pid).value_or('?'), 'T');
}

}  // namespace
