/*
 * Checks how the busy answer follows from shared program state: the tests write the recording,
 * queue and pause fields directly, then read the result through the busy functions. That state
 * outlives a single test, so the fixture resets it before and after each one.
 */
#include "busy/busy.h"

#include <gtest/gtest.h>

#include "calls/calls.h"
#include "compress/pause_holders.h"
#include "jobs/app_state.h"
#include "lib/state_store.h"
#include "support/app_states.h"

namespace {

// The busy check asks the program's own recordings, queue and compression.
class Busy : public ::testing::Test {
protected:
    void SetUp() override { testsupport::reset_app_states(); }
    void TearDown() override {
        compress::pause_holders = 0;
        testsupport::reset_app_states();
    }
    static calls::Calls& recordings() { return lib::states().get<calls::Calls>(); }
    static jobs::AppState& queue() { return lib::states().get<jobs::AppState>(); }
};

TEST_F(Busy, TextTable) {
    EXPECT_EQ(busy::busy_text(), std::nullopt);
    EXPECT_FALSE(busy::recording());
    EXPECT_FALSE(busy::jobs_running());

    compress::pause_holders = 1;  // a re-diarisation holds compression paused
    EXPECT_EQ(busy::busy_text(), "идёт распознавание");
    // Lowered first, since a queued job gives the same text and could not be told apart from the
    // pause.
    compress::pause_holders = 0;

    {
        std::lock_guard lock(queue().queue_lock);
        queue().queue.push_back({"/x.mp4", std::nullopt, std::nullopt, std::nullopt});
    }
    EXPECT_TRUE(busy::jobs_running());
    EXPECT_EQ(busy::busy_text(), "идёт распознавание");

    {
        // The job queued above stays in place, so both causes hold when the text is read.
        std::lock_guard lock(recordings().active_lock);
        recordings().active.emplace();
    }
    EXPECT_TRUE(busy::recording());
    EXPECT_EQ(busy::busy_text(), "идёт запись");  // a recording wins over files
}

TEST_F(Busy, ARecordingStillWritingItsFilesCounts) {
    {
        std::lock_guard lock(recordings().finishing_lock);
        // False means still writing; no active recording is set, so this flag alone must count.
        recordings().finishing = std::make_shared<std::atomic<bool>>(false);
    }
    EXPECT_TRUE(busy::recording());
    EXPECT_EQ(busy::busy_text(), "идёт запись");
    // The pointer stays set, so it is the flag's value that ends the busy state.
    recordings().finishing->store(true);
    EXPECT_FALSE(busy::recording());
}

}  // namespace
