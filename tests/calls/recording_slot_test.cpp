/*
 * Checks when the program counts as busy with a recording: while one is active, and after its stop
 * until the finishing flag turns true.
 */
#include <gtest/gtest.h>

#include <future>

#include "calls/calls.h"

namespace {

TEST(CallsRecordingOrSaving, AStoppedRecordingCountsUntilItsFilesAreWritten) {
    calls::Calls calls;
    EXPECT_FALSE(calls.recording_or_saving());

    calls.active.emplace();
    EXPECT_TRUE(calls.recording_or_saving());

    calls.active.reset();
    calls.finishing = std::make_shared<std::atomic<bool>>(false);  // stopped, still writing
    EXPECT_TRUE(calls.recording_or_saving());
    calls.finishing->store(true);
    EXPECT_FALSE(calls.recording_or_saving());
}

TEST(CallsRecordingOrSaving, AHeldRecordingSlotCountsAsRecordingWithoutWaiting) {
    calls::Calls calls;
    // Another thread must ask, since this one holds the mutex. An answer within two seconds shows
    // that the question does not wait for the lock.
    std::lock_guard held(calls.active_lock);
    auto answer = std::async(std::launch::async, [&] { return calls.recording_or_saving(); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_TRUE(answer.get());
}

}  // namespace
