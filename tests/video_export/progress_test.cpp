// The export status payload and how often, in which state and with which
// estimate the progress sink sends it; time is handed in, not waited for.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/event_recorder.h"
#include "video_export/progress.h"
#include "video_export/queue.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using video_export::RunProgress;

TEST(ExportStatus, RoundsThePercentageAndLeavesUnknownsNull) {
    // An eta of 0 stays the number 0 and is distinct from null, which means unknown. NaN and
    // infinity become null too, since JSON has no numbers for them.
    struct Case {
        double pct;
        std::optional<std::uint64_t> eta;
        json want_pct, want_eta;
    };
    const Case cases[] = {
            {0.9996, std::nullopt, 1.0, nullptr},
            {0.0004, 0, 0.0, 0},
            {0.1234, 42, 0.123, 42},
            {std::numeric_limits<double>::quiet_NaN(), 5, nullptr, 5},
            {std::numeric_limits<double>::infinity(), std::nullopt, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pct);
        const auto status = video_export::status_json(7, "k", "running", c.pct, c.eta);
        // The whole object is compared, so an extra key, such as a reason while running, fails as
        // well.
        EXPECT_EQ(status,
                  (json{{"id", 7}, {"key", "k"}, {"state", "running"}, {"pct", c.want_pct}, {"eta_sec", c.want_eta}}));
    }
}

// One run's sink fed with events at chosen instants.
class ExportProgressSink : public ::testing::Test {
protected:
    testsupport::EventRecorder events;
    // The sink's memory between events: on_progress works on this one object, so the order of
    // calls within a test matters.
    RunProgress cell{"k", {}, {}, {}, "queued", 3, {}, 0};
    // The clock's zero point; the tests' times are offsets from it, and no real clock is read.
    RunProgress::Clock::time_point start{};

    std::size_t sent() const { return events.payloads("video:export").size(); }
    json last() const { return events.payloads("video:export").back(); }
    void at(RunProgress::Clock::duration when, const ffmpeg::RunEvent& event) {
        video_export::on_progress(cell, event, start + when);
    }
    static ffmpeg::RunEvent paused(const std::string& reason) { return {ffmpeg::RunEvent::Kind::Paused, 0, reason}; }
    static ffmpeg::RunEvent resumed() { return {ffmpeg::RunEvent::Kind::Resumed, 0, {}}; }
};

TEST_F(ExportProgressSink, SendsChangesAtOnceAndProgressAtMostEvery300Ms) {
    struct Step {
        std::chrono::milliseconds when;
        ffmpeg::RunEvent event;
        std::size_t sent_after;
        const char* state;
    };
    const auto p = video_export::progress_event;
    // The 300 ms count from the last payload sent, whatever its kind. After the resume at 550 ms,
    // progress at 600 ms is held back and at 900 ms goes out. A change of state or of reason does
    // not wait.
    const Step steps[] = {
            {0ms, p(0.1), 1, "running"},  // queued → running, sent at once
            {100ms, p(0.2), 1, "running"},
            {299ms, p(0.3), 1, "running"},
            {300ms, p(0.4), 2, "running"},
            {350ms, paused("идёт запись"), 3, "waiting"},
            {450ms, paused("идёт запись"), 3, "waiting"},  // the same reason 100 ms later
            {500ms, paused("идёт распознавание"), 4, "waiting"},
            {550ms, resumed(), 5, "running"},
            {600ms, p(0.05), 5, "running"},
            {900ms, p(0.06), 6, "running"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.when.count());
        at(s.when, s.event);
        EXPECT_EQ(sent(), s.sent_after);
        EXPECT_EQ(last()["state"], s.state);
    }
    // A later run's lower counters do not take the bar back.
    EXPECT_EQ(last()["pct"], 0.4);
    // The reason for waiting must go with the resume, or a running export would still show it.
    EXPECT_FALSE(last().contains("reason"));
    // The lock is held over both the check and the comparison. The queue's current status must
    // equal the last payload sent, so that asking for the status and listening to events give the
    // same answer.
    std::lock_guard lock(video_export::export_queue().lock);
    ASSERT_TRUE(video_export::export_queue().current);
    EXPECT_EQ(*video_export::export_queue().current, last());
}

TEST_F(ExportProgressSink, EstimatesFromRunningTimeAlone) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::chrono::milliseconds, ffmpeg::RunEvent>> events;
        json eta;
        const char* state;
    };
    const auto p = video_export::progress_event;
    // An estimate needs enough of the bar and at least some running time: 10 s at 0.019 and 1.9 s
    // at 0.5 both give none. Half the bar after 10 s leaves 10 s. With a pause from 10 to 70 s,
    // the time at 80 s is 20 s of running, not 80, so 20 s are left.
    const Case cases[] = {
            {"too early in the bar", {{0ms, p(0.001)}, {10s, p(0.019)}}, nullptr, "running"},
            {"half way after 10 s", {{0ms, p(0.01)}, {10s, p(0.5)}}, 10, "running"},
            {"under 2 s of running", {{0ms, p(0.01)}, {1900ms, p(0.5)}}, nullptr, "running"},
            {"waits do not count",
             {{0ms, p(0.01)}, {10s, paused("идёт запись")}, {70s, resumed()}, {80s, p(0.5)}},
             20,
             "running"},
            {"none while waiting", {{0ms, p(0.01)}, {10s, p(0.9)}, {20s, paused("идёт запись")}}, nullptr, "waiting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The instants begin again at 0 ms, so the whole state is renewed; otherwise the highest
        // percentage and the running time of the case before would carry over. The recorder keeps
        // its old events, which is harmless because only the newest is read.
        cell = RunProgress{"k", {}, {}, {}, "queued", 3, {}, 0};
        for (const auto& [when, event] : c.events) at(when, event);
        EXPECT_EQ(last()["eta_sec"], c.eta);
        EXPECT_EQ(last()["state"], c.state);
    }
}

}  // namespace
