#include "busy/busy.h"

#include <gtest/gtest.h>

#include <future>

#include "calls/calls.h"
#include "jobs/app_state.h"
#include "compress/pause_holders.h"

namespace {

TEST(Busy, TextTable) {
    calls::Calls calls;
    jobs::AppState app;
    EXPECT_EQ(busy::busy_text(calls, app), std::nullopt);

    compress::pause_holders = 1;  // a re-diarisation holds compression paused
    EXPECT_EQ(busy::busy_text(calls, app), "идёт распознавание");
    compress::pause_holders = 0;

    app.queue.push_back({"/x.mp4", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(busy::busy_text(calls, app), "идёт распознавание");

    // The record's contents belong to the recording engine; only its presence counts here.
    static int marker;
    calls.recording = std::shared_ptr<calls::ActiveRecording>(std::shared_ptr<void>(),
                                                              reinterpret_cast<calls::ActiveRecording*>(&marker));
    EXPECT_EQ(busy::busy_text(calls, app), "идёт запись");  // a recording wins over files

    calls.recording.reset();
    calls.session = std::make_shared<calls::RecordingSession>();  // stopped, still writing
    EXPECT_TRUE(busy::calls_busy(calls));
    calls.session->finished = true;
    EXPECT_FALSE(busy::calls_busy(calls));
}

TEST(Busy, AHeldRecordingSlotCountsAsRecordingWithoutWaiting) {
    calls::Calls calls;
    std::lock_guard held(calls.recording_lock);
    auto answer = std::async(std::launch::async, [&] { return busy::calls_busy(calls); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_TRUE(answer.get());
}

}  // namespace
