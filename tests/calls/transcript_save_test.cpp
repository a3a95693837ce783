// A call's transcript saved from its phrases: speakers, the Markdown copy,
// the webhook body, the history entry, a failing webhook that keeps its
// secret address out of the log, and the log naming a call or a screen
// recording as the transcript is one or the other.
#include "calls/transcript_save.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "history/history.h"
#include "sinks/markdown_copies.h"
#include "support/app_states.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/http_server.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using testsupport::HttpReply;
using testsupport::HttpServer;

class CallTranscriptSave : public testsupport::TempEnvTest {
protected:
    testsupport::FakeApp app;
    HttpServer hook;

    void SetUp() override { testsupport::reset_app_states(); }

    void switch_webhook_on(const std::string& path) {
        ASSERT_TRUE(config::update([&](config::Config& c) {
            config::set_path(c, "integrations.webhook.enabled", true);
            config::set_path(c, "integrations.webhook.url", hook.base_url() + path);
        }));
    }

    calls::CallTranscript call() const {
        calls::CallTranscript t;
        t.source = env.data_dir() / "Созвоны" / "2026-01-02 10-00-00 · Zoom.wav";
        t.app = "Zoom";
        t.exe = "zoom";
        t.duration = 12.5f;
        t.phrases = {{"Привет, слышно?", "me", 0.5f, 2.0f},
                     {"Да, отлично.", "them", 2.5f, 4.5f},
                     {"Тогда начнём.", "me", 5.0f, 4.0f}};
        return t;
    }
};

TEST_F(CallTranscriptSave, PhrasesBecomeTheEntryTheCopyAndTheWebhookBody) {
    hook.route("/hook/s3cr3t", HttpReply::ok("{}"));
    switch_webhook_on("/hook/s3cr3t");
    testsupport::EventRecorder events;
    ASSERT_TRUE(calls::save_call_transcript(app, call()));

    const auto entries = history::list_entries();
    ASSERT_EQ(entries.size(), 1u);
    const auto& entry = entries[0];
    EXPECT_EQ(entry["kind"], "call");
    EXPECT_EQ(entry["call_app"], "Zoom");
    EXPECT_EQ(entry["in_progress"], false);
    EXPECT_EQ(entry["names"], nlohmann::json({"Вы", "Собеседник"}));
    ASSERT_EQ(entry["utterances"].size(), 3u);
    EXPECT_FLOAT_EQ(entry["utterances"][2]["end"].get<float>(), 5.0f);  // an end before the start ends at the start
    EXPECT_EQ(entry["language"], "auto");
    ASSERT_TRUE(entry["app_md"].is_string());
    EXPECT_EQ(fs::path(entry["app_md"].get<std::string>()).parent_path(), sinks::transcripts_folder());
    EXPECT_NE(testsupport::read_text(entry["app_md"].get<std::string>()).find("Да, отлично."), std::string::npos);
    EXPECT_EQ(events.payloads("history:added").size(), 1u);

    const auto posts = hook.requests();
    ASSERT_EQ(posts.size(), 1u);
    const auto body = nlohmann::json::parse(posts[0].body);
    EXPECT_EQ(body["title"], "2026-01-02 10-00-00 · Zoom");
    EXPECT_EQ(body["utterances"].size(), 3u);
    EXPECT_EQ(body["speakers"], nlohmann::json({"Вы", "Собеседник"}));
}

TEST_F(CallTranscriptSave, FailingWebhookLogsNoAddressAndTheEntryIsStillWritten) {
    hook.route("/hook/s3cr3t", HttpReply::code(500));
    switch_webhook_on("/hook/s3cr3t");
    ASSERT_TRUE(calls::save_call_transcript(app, call()));
    const auto lines = testsupport::log_entries_starting("INFO созвон: Вебхук не удалось: ");
    ASSERT_EQ(lines.size(), 1u);
    for (const auto& line : testsupport::log_entries()) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    EXPECT_EQ(history::list_entries().size(), 1u);
}

TEST_F(CallTranscriptSave, NoPhrasesStillSavesAnEmptyTranscriptWithoutIntegrations) {
    switch_webhook_on("/hook/none");
    auto t = call();
    t.phrases.clear();
    t.extra_fields = {{"in_progress", true}};
    ASSERT_TRUE(calls::save_call_transcript(app, t));
    EXPECT_EQ(testsupport::log_entries_starting("INFO созвон: речь не распознана — сохраняю запись без реплик").size(),
              1u);
    const auto entry = history::list_entries().at(0);
    EXPECT_EQ(entry["speakers"], 0);
    EXPECT_TRUE(entry["utterances"].empty());
    EXPECT_EQ(entry["in_progress"], true);  // the caller's fields win
    EXPECT_TRUE(hook.requests().empty());
}

// The lines of a save name what was recorded: a call's begin "созвон: ", a
// screen recording's "запись экрана: ".
TEST_F(CallTranscriptSave, TheLogNamesACallOrAScreenRecording) {
    switch_webhook_on("/hook/none");
    ASSERT_TRUE(calls::save_call_transcript(app, call()));
    auto screen = call();
    screen.source = env.data_dir() / "Видео" / "2026-01-02 11-00-00 · Экран.wav";
    screen.is_call = false;
    ASSERT_TRUE(calls::save_call_transcript(app, screen));
    for (const char* word : {"INFO созвон: ", "INFO запись экрана: "}) {
        SCOPED_TRACE(word);
        const std::string w = word;
        EXPECT_EQ(testsupport::log_entries_starting(w + "спикеров 2 (Вы, Собеседник)").size(), 1u)
                << testsupport::log_text();
        EXPECT_EQ(testsupport::log_entries_starting(w + "расшифровка готова сразу (3 реплик)").size(), 1u);
        EXPECT_EQ(testsupport::log_entries_starting(w + "Вебхук").size(), 1u);
    }
}

}  // namespace
