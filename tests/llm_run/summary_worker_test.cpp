/*
 * Runs a whole summary job against a scripted server and a history entry on disk, then checks the
 * ai:done event and the stored file. Each job opens a request first, and run_summary leaves the
 * status not running, whether the job succeeds or is cancelled.
 */
#include "llm_run/summary_worker.h"

#include <gtest/gtest.h>

#include "history/entries.h"
#include "support/event_recorder.h"
#include "support/http_server.h"
#include "support/llm_streams.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

using nlohmann::json;
using namespace testsupport;

class SummaryWorker : public TempEnvTest {
protected:
    EventRecorder events;
    HttpServer server;
    const std::string key = "/r/a.wav";

    std::filesystem::path entry_file() const { return history::transcripts_dir() / "a.json"; }
    // The entry starts with an old summary and a chat, so a test can tell a replaced summary from
    // a kept one and notice a lost chat.
    void SetUp() override {
        std::filesystem::create_directories(history::transcripts_dir());
        ASSERT_TRUE(history::save_entry(entry_file(),
                                        {{"key", key}, {"ai", {{"summary", {{"text", "старый"}}}, {"chat", {1}}}}}));
        server.route("/v1/chat/completions", HttpReply::ok(sse({sse_piece("Новый"), "data: [DONE]"})));
    }
    llm_run::SummaryJob job() {
        auto guard = llm_run::begin_request(key, "summary", 2);
        EXPECT_TRUE(guard);
        llm_run::SummaryJob j;
        j.key = key;
        j.endpoint = {"custom", server.url("/v1"), {}, false};
        j.model = "m";
        j.utterances = {{0, 1, 0, "  Привет  "}, {1, 2, 1, "да"}};
        j.prompt = "Перескажи";
        j.prompt_id = "own";
        j.guard = *guard;
        return j;
    }
    json stored() const { return json::parse(read_text(entry_file())); }
};

TEST_F(SummaryWorker, StoresTheSummaryBesideTheChat) {
    // Counts characters after trimming, not bytes: 6 for the first utterance and 2 for the second,
    // though in UTF-8 they take 16 bytes.
    EXPECT_EQ(llm_run::source_chars(job().utterances), 8u);
    // job() opens a request on every call, so the one opened for the count is ended before the
    // next is opened.
    llm_run::end_request();
    llm_run::run_summary(job());
    const auto done = events.payloads("ai:done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["ok"], true);
    EXPECT_EQ(done[0]["sourceChars"], 8);
    EXPECT_EQ(done[0]["promptId"], "own");
    const json ai = stored()["ai"];
    EXPECT_EQ(ai["summary"]["text"], "Новый");
    EXPECT_EQ(ai["summary"]["created_at"], done[0]["createdAt"]);
    EXPECT_EQ(ai["chat"], json::array({1}));
    EXPECT_EQ(llm_run::status()["running"], false);
}

// The summary still reaches the user with ok set to true; the failure to store it only leaves a
// warning in the log.
TEST_F(SummaryWorker, ARemovedRecordStillGetsItsSummaryShown) {
    auto j = job();
    std::filesystem::remove(entry_file());
    llm_run::run_summary(std::move(j));
    ASSERT_EQ(events.payloads("ai:done").size(), 1u);
    EXPECT_EQ(events.payloads("ai:done")[0]["ok"], true);
    bool warned = false;
    for (const auto& line : log_entries())
        warned = warned || line.find("конспект не сохранён: запись не найдена") != std::string::npos;
    EXPECT_TRUE(warned);
}

TEST_F(SummaryWorker, ACancelDuringTheAnswerKeepsTheOldSummary) {
    auto j = job();
    std::vector<json> done;
    // This sink replaces the recorder and does not forward to it, hence the separate done list.
    // Cancelling on a delta means that part of the new answer has already arrived.
    const auto previous = events::set_sink([&](const std::string&, const std::string& name, const json& p) {
        if (name == "ai:delta") j.guard.cancel->store(true);
        if (name == "ai:done") done.push_back(p);
    });
    // Passed without std::move, since the sink still reaches the cancel flag through j while the
    // job runs.
    llm_run::run_summary(j);
    events::set_sink(previous);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["error"], "Отменено");
    EXPECT_EQ(done[0]["code"], "cancelled");
    EXPECT_EQ(stored()["ai"]["summary"]["text"], "старый");
    EXPECT_EQ(llm_run::status()["running"], false);
}

}  // namespace
