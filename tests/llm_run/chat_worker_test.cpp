#include "llm_run/chat_worker.h"

#include <gtest/gtest.h>

#include "history/entries.h"
#include "llm_run/ai_store.h"
#include "ollama/server.h"
#include "support/event_recorder.h"
#include "support/fake_ollama.h"
#include "support/http_server.h"
#include "support/llm_streams.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

using nlohmann::json;
using namespace testsupport;

class ChatWorker : public TempEnvTest {
protected:
    EventRecorder events;
    const std::string key = "/recordings/встреча.wav";

    void SetUp() override {
        write_entry(json::array());
        ollama::forget_launch_for_tests();
    }
    void TearDown() override { llm_run::end_request(); }

    std::filesystem::path entry_file() const { return history::transcripts_dir() / "a.json"; }
    void write_entry(const json& chat) {
        std::filesystem::create_directories(history::transcripts_dir());
        json entry = {{"key", key}, {"other", 1}, {"utterances", json::array()}};
        if (!chat.empty()) entry["ai"] = {{"chat", chat}, {"summary", {{"text", "s"}}}};
        ASSERT_TRUE(history::save_entry(entry_file(), entry));
    }
    json stored() const { return json::parse(read_text(entry_file())); }

    llm_run::ChatJob job(const llm::LlmEndpoint& endpoint, const json& conversation = json::array()) {
        auto guard = llm_run::begin_request(key, "chat", 3);
        EXPECT_TRUE(guard);
        llm_run::ChatJob j;
        j.key = key;
        j.endpoint = endpoint;
        j.utterances = {{0.0f, 1.0f, 0, "Привет"}, {2.0f, 3.0f, 1, "Здравствуй"}};
        j.names = {"Анна"};
        j.conversation = conversation;
        j.request_text = j.display_text = "О чём речь?";
        j.model = "m";
        j.guard = *guard;
        return j;
    }
};

TEST_F(ChatWorker, WakesTheLocalOllamaAndStoresTheTurn) {
    FakeOllama fake(env, FakeOllama::Mode::Serves);
    llm_run::run_chat(job({"ollama", fake.base_url() + "/v1", {}, true}));
    EXPECT_EQ(fake.starts().size(), 1u);
    const auto progress = events.payloads("ai:progress");
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0]["phase"], "wake");
    EXPECT_EQ(
            progress[1]["detail"],
            "Вопрос по расшифровке: 1 КБ текста. m прочитает её вместе с последними сообщениями переписки и ответит.");
    ASSERT_EQ(events.payloads("ai:delta").size(), 1u);
    EXPECT_EQ(events.payloads("ai:delta")[0]["kind"], "chat");
    const auto done = events.payloads("ai:done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["ok"], true);
    EXPECT_EQ(done[0]["text"], "Да");
    EXPECT_EQ(done[0]["asked"], "О чём речь?");
    const json entry = stored();
    EXPECT_EQ(entry["other"], 1);
    ASSERT_EQ(entry["ai"]["chat"].size(), 2u);
    EXPECT_EQ(entry["ai"]["chat"][1]["content"], "Да");
    EXPECT_EQ(entry["ai"]["chat"][0]["at"], entry["ai"]["chat"][1]["at"]);
    EXPECT_EQ(entry["ai"]["provider"], "ollama");
    EXPECT_EQ(llm_run::status()["running"], false);
}

TEST_F(ChatWorker, AClearMadeDuringTheRequestStaysCleared) {
    json old = json::array();
    for (int i = 0; i < 40; ++i)
        old.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", std::to_string(i)}, {"at", 1}});
    write_entry(old);
    HttpServer server;
    server.route("/v1/chat/completions", HttpReply::ok(sse({sse_piece("ответ"), "data: [DONE]"})));
    const llm::LlmEndpoint endpoint{"custom", server.url("/v1"), {}, false};

    // Without a clear: 40 stored turns plus the new two are cut back to 40.
    llm_run::run_chat(job(endpoint, old));
    json chat = stored()["ai"]["chat"];
    ASSERT_EQ(chat.size(), 40u);
    EXPECT_EQ(chat[0]["content"], "2");
    EXPECT_EQ(chat[39]["content"], "ответ");
    EXPECT_EQ(stored()["ai"]["summary"]["text"], "s");

    // The command read the conversation, then the page cleared it.
    auto cleared = job(endpoint, chat);
    ASSERT_TRUE(llm_run::ai_store_update(key, {{"chat", json::array()}}));
    llm_run::run_chat(std::move(cleared));
    chat = stored()["ai"]["chat"];
    ASSERT_EQ(chat.size(), 2u);
    EXPECT_EQ(chat[0]["content"], "О чём речь?");
    // Earlier turns still went to the model: the request was made before the clear.
    const auto body = json::parse(server.requests().back().body);
    EXPECT_EQ(body["messages"].size(), 10u);
}

TEST_F(ChatWorker, EveryFailureEndsWithOneDoneAndAFreeSlot) {
    HttpServer server;
    struct Case {
        HttpReply reply;
        std::string code;
    };
    const std::vector<Case> cases = {{HttpReply::code(500), "upstream"},
                                     {HttpReply::code(401), "auth"},
                                     {HttpReply::ok("<html>не JSON</html>"), "other"},
                                     {HttpReply::redirect("/x"), "other"}};
    for (const auto& c : cases) {
        server.route("/v1/chat/completions", c.reply);
        const auto before = events.payloads("ai:done").size();
        llm_run::run_chat(job({"custom", server.url("/v1"), {}, false}));
        const auto done = events.payloads("ai:done");
        ASSERT_EQ(done.size(), before + 1);
        EXPECT_EQ(done.back()["code"], c.code);
        EXPECT_EQ(llm_run::status()["running"], false);
    }
    EXPECT_FALSE(stored().contains("ai"));
}

TEST_F(ChatWorker, CancelDuringTheStreamStoresNothing) {
    HttpServer server;
    server.route("/v1/chat/completions", HttpReply::ok(sse({sse_piece("ответ"), "data: [DONE]"})));
    auto j = job({"custom", server.url("/v1"), {}, false});
    const auto previous = events::set_sink([&](const std::string&, const std::string& name, const json&) {
        if (name == "ai:delta") j.guard.cancel->store(true);
    });
    llm_run::run_chat(j);
    events::set_sink(previous);
    EXPECT_FALSE(stored().contains("ai"));
    EXPECT_EQ(llm_run::status()["running"], false);
}

TEST_F(ChatWorker, PlanFitsTurnsAndTranscriptIntoTheAllowance) {
    auto j = job({"custom", "http://h/v1", {}, false});
    j.utterances = {{0, 0, std::nullopt, std::string(96'001, 'a')}};
    auto plan = llm_run::plan_chat(j);
    EXPECT_TRUE(plan.cut);
    EXPECT_EQ(plan.transcript_bytes, 96'000u);
    j.utterances = {{0, 0, std::nullopt, std::string(96'000, 'a')}};
    EXPECT_FALSE(llm_run::plan_chat(j).cut);

    json turns = json::array();
    for (int i = 0; i < 10; ++i) turns.push_back({{"role", "user"}, {"content", "t" + std::to_string(i)}});
    turns.push_back({{"role", "user"}, {"content", 5}});
    j.conversation = turns;
    plan = llm_run::plan_chat(j);
    ASSERT_EQ(plan.messages.size(), 10u);
    EXPECT_EQ(plan.messages[1].content, "t2");
    EXPECT_EQ(plan.messages[8].content, "t9");
    EXPECT_TRUE(plan.messages[9].content.ends_with(
            "Пиши ответ целиком на русском языке. Ни одного слова на других языках."));

    j.conversation = json::array(
            {{{"role", "user"}, {"content", "short"}}, {{"role", "user"}, {"content", std::string(48'001, 'b')}}});
    EXPECT_EQ(llm_run::plan_chat(j).messages.size(), 2u);
}

}  // namespace
