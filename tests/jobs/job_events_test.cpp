// The progress events of a job as the pages receive them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "jobs/job_events.h"
#include "support/event_recorder.h"

namespace {

using nlohmann::json;

// Events are recorded in the order they are sent, so all[i] below belongs to the i-th call,
// counted from zero: all[3] and all[4] are the two word batches.
TEST(JobEvents, PayloadsOfTheThreeForms) {
    testsupport::EventRecorder rec;
    // JSON has no infinity, so the second word must arrive with a null start and its text intact.
    const std::vector<asr::Word> words = {{"привет", 0.1f, 0.5f},
                                          {"мир", std::numeric_limits<float>::infinity(), 1.0f}};
    jobs::report_progress("/m/a.mp4", pipeline::StageEvent{"speakers", 0.1f});
    jobs::report_progress("/m/a.mp4", pipeline::StageEvent{"done", 1.0f});
    jobs::report_progress("/m/a.mp4", pipeline::StageEvent{"asr", std::nanf("")});
    jobs::report_progress("/m/a.mp4", pipeline::WordsEvent{words, 0.5f});
    jobs::report_progress("/m/a.mp4", pipeline::WordsEvent{{}, 1.0f});
    jobs::report_progress("/m/a.mp4", pipeline::LogEvent{"Язык записи — русский"});
    jobs::emit_job_log("/m/b.mp4", "сообщение");

    const auto all = rec.all();
    ASSERT_EQ(all.size(), 7u);
    for (const auto& e : all) EXPECT_TRUE(e.label.empty()) << "broadcast to every window";

    EXPECT_EQ(all[0].name, "job:stage");
    // Widening 0.1f to double gives 0.10000000149011612, so a comparison with plain 0.1 would
    // fail. The dump also pins the key order, sorted by name.
    EXPECT_EQ(all[0].payload, (json{{"key", "/m/a.mp4"}, {"stage", "speakers"}, {"pct", static_cast<double>(0.1f)}}));
    EXPECT_EQ(all[0].payload.dump(), R"({"key":"/m/a.mp4","pct":0.10000000149011612,"stage":"speakers"})");
    EXPECT_EQ(all[1].payload["pct"], 1.0);
    // NaN has no JSON form either, so a page must expect a null pct.
    EXPECT_TRUE(all[2].payload["pct"].is_null());

    EXPECT_EQ(all[3].name, "job:words");
    EXPECT_EQ(all[3].payload["pct"], 0.5);
    EXPECT_EQ(all[3].payload["words"], (json::array({{{"text", "привет"}, {"start", static_cast<double>(0.1f)}},
                                                     {{"text", "мир"}, {"start", nullptr}}})));
    // An empty batch still carries an array, not null, so a page can loop over it.
    EXPECT_EQ(all[4].payload["words"], json::array());

    EXPECT_EQ(all[5].name, "job:log");
    EXPECT_EQ(all[5].payload, (json{{"key", "/m/a.mp4"}, {"message", "Язык записи — русский"}}));
    EXPECT_EQ(all[6].payload, (json{{"key", "/m/b.mp4"}, {"message", "сообщение"}}));
}

TEST(JobEvents, ReporterCarriesTheKey) {
    testsupport::EventRecorder rec;
    // The stage event holds no key of its own, so the one in the payload must come from what the
    // reporter was built with.
    const auto reporter = jobs::job_reporter("/m/c.wav");
    reporter(pipeline::StageEvent{"audio", 0.0f});
    ASSERT_EQ(rec.payloads("job:stage").size(), 1u);
    EXPECT_EQ(rec.payloads("job:stage")[0]["key"], "/m/c.wav");
}

}  // namespace
