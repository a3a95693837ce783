/*
 * Checks the single slot that lets one model request run at a time, and the events sent to the
 * pages about it. A request takes the slot with begin_request and holds it until end_request;
 * cancelling raises its flag but does not free the slot. A newcomer is refused at once while the
 * holder is active, but waits up to 2500 ms when the holder is stopping or has announced its end.
 * A fake clock drives those waits, so the tests control when each step of 100 ms passes.
 */
#include "llm_run/request_slot.h"

#include <gtest/gtest.h>

#include <future>

#include "llm/wait_clock.h"
#include "llm_run/ai_events.h"
#include "support/event_recorder.h"
#include "support/fake_clock.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

class RequestSlot : public ::testing::Test {
protected:
    testsupport::FakeClock clock;
    void SetUp() override { llm::set_wait_clock_for_tests(&clock); }
    // The slot outlives a test, so it is given back for the next one. The clock is a member of the
    // fixture and must be unset before it is destroyed, or the waiting code would keep a dangling
    // pointer.
    void TearDown() override {
        llm_run::end_request();
        llm::set_wait_clock_for_tests(nullptr);
    }
};

TEST_F(RequestSlot, StatusFollowsTheRequest) {
    EXPECT_EQ(llm_run::status(), (nlohmann::json{{"running", false}, {"gen", 0}}));
    const auto guard = llm_run::begin_request("k", "chat", 5);
    ASSERT_TRUE(guard);
    EXPECT_EQ(llm_run::status(), (nlohmann::json{{"running", true},
                                                 {"key", "k"},
                                                 {"kind", "chat"},
                                                 {"gen", 5},
                                                 {"phase", "start"},
                                                 {"pct", 0.0},
                                                 {"note", ""}}));
    testsupport::EventRecorder events;
    // JSON has no NaN, so progress that cannot be computed goes out as null, both in the status
    // and in the event.
    llm_run::emit_progress({"k", 5}, "plan", std::nan(""), "n", "", "");
    EXPECT_TRUE(llm_run::status()["pct"].is_null());
    EXPECT_TRUE(events.payloads("ai:progress").at(0)["pct"].is_null());
    llm_run::end_request();
    // A late progress report from a finished request must not make the slot look busy again.
    llm_run::emit_progress({"k", 5}, "plan", 0.5, "", "", "");
    EXPECT_EQ(llm_run::status()["running"], false);
}

TEST_F(RequestSlot, ASecondRequestIsRefusedAtOnce) {
    // The returned guard is dropped right here and the slot stays taken: end_request frees it, not
    // the guard's lifetime.
    ASSERT_TRUE(llm_run::begin_request("k", "chat", 1));
    EXPECT_EQ(llm_run::begin_request("k", "chat", 2).error(), llm_run::kSlotBusy);
    // No time has passed on the fake clock, so the refusal came without a wait.
    EXPECT_EQ(clock.elapsed(), std::chrono::seconds(0));
}

TEST_F(RequestSlot, ARequestBeingStoppedIsWaitedForUpTo2500ms) {
    const auto first = llm_run::begin_request("k", "chat", 1);
    ASSERT_TRUE(first);
    llm_run::cancel_running();
    EXPECT_TRUE(first->cancel->load());
    auto waiting = std::async(std::launch::async, [] { return llm_run::begin_request("k", "summary", 2); });
    for (int step = 0; step < 10; ++step) {
        // Advancing before the other thread sleeps would lose that step, so every advance first
        // waits for a sleeper.
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        clock.advance(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    llm_run::end_request();  // the old worker stops after one second
    clock.advance(std::chrono::milliseconds(100));
    const auto second = waiting.get();
    ASSERT_TRUE(second);
    // The new request has a flag of its own; sharing the old one would cancel it at birth.
    EXPECT_FALSE(second->cancel->load());
    EXPECT_EQ(llm_run::running_kind(), "summary");

    llm_run::cancel_running();
    auto refused = std::async(std::launch::async, [] { return llm_run::begin_request("k", "chat", 3); });
    // 25 steps of 100 ms use up the 2500 ms while nobody ends the request, and the error names a
    // request still stopping, not a busy slot.
    for (int step = 0; step < 25; ++step) {
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        clock.advance(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(refused.get().error(), llm_run::kSlotStopping);
}

// The page may ask again as soon as it hears "ai:done", before the worker has
// given the slot back.
TEST_F(RequestSlot, ARequestSentOnHearingTheLastEventWaitsForTheSlot) {
    ASSERT_TRUE(llm_run::begin_request("k", "edit", 1));
    testsupport::EventRecorder events;
    llm_run::emit_finished({{"key", "k"}, {"gen", 1}, {"kind", "edit"}, {"ok", true}});
    ASSERT_EQ(events.payloads("ai:done").size(), 1u);
    // The status turns idle with the last event although end_request has not run. That is why the
    // newcomer waits here instead of being refused as busy.
    EXPECT_EQ(llm_run::status()["running"], false);
    auto next = std::async(std::launch::async, [] { return llm_run::begin_request("k", "edit", 2); });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    llm_run::end_request();
    clock.advance(std::chrono::milliseconds(100));
    const auto second = next.get();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(llm_run::status()["gen"], 2);
}

// A cancel with no request running must leave no mark, or the next request would start cancelled.
TEST_F(RequestSlot, CancelWhileIdleChangesNothing) {
    llm_run::cancel_running();
    const auto guard = llm_run::begin_request("k", "chat", 1);
    ASSERT_TRUE(guard);
    EXPECT_FALSE(guard->cancel->load());
}

TEST(AiEvents, FailuresCarryTheirCodes) {
    testsupport::TempEnv env;
    testsupport::EventRecorder events;
    // Cancellation is recognised by its exact text: the lower-case form gets the code "cancelled"
    // and the fixed wording, while the same words with a capital letter stay an ordinary error.
    llm_run::emit_failed({"k", 1}, "chat", llm::LlmError::other("задача отменена"));
    llm_run::emit_failed({"k", 1}, "chat", llm::LlmError::other("Задача отменена"));
    llm_run::emit_failed({"k", 1}, "chat", {llm::LlmError::Kind::RateLimit, "wait", 5});
    const auto done = events.payloads("ai:done");
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[0]["error"], "Отменено");
    EXPECT_EQ(done[0]["code"], "cancelled");
    EXPECT_EQ(done[1]["code"], "other");
    EXPECT_EQ(done[2]["code"], "rate_limit");
    EXPECT_EQ(done[2]["ok"], false);
    // A cancellation is not a failure worth a log line.
    EXPECT_EQ(testsupport::log_entries_starting("WARN нейронка (chat)"),
              (std::vector<std::string>{"WARN нейронка (chat): Задача отменена [other]",
                                        "WARN нейронка (chat): wait [rate_limit]"}));
}

}  // namespace
