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

    calls.active.emplace();
    EXPECT_EQ(busy::busy_text(calls, app), "идёт запись");  // a recording wins over files

    calls.active.reset();
    calls.finishing = std::make_shared<std::atomic<bool>>(false);  // stopped, still writing
    EXPECT_TRUE(busy::calls_busy(calls));
    calls.finishing->store(true);
    EXPECT_FALSE(busy::calls_busy(calls));
}

TEST(Busy, AHeldRecordingSlotCountsAsRecordingWithoutWaiting) {
    calls::Calls calls;
    std::lock_guard held(calls.active_lock);
    auto answer = std::async(std::launch::async, [&] { return busy::calls_busy(calls); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_TRUE(answer.get());
}

}  // namespace
