// The summary, chat and edit requests and the provider checks, through the
// dispatcher against loopback language-model servers.
#include <gtest/gtest.h>

#include <thread>

#include "config/config.h"
#include "history/entries.h"
#include "llm/key_store.h"
#include "llm/providers.h"
#include "llm/wait_clock.h"
#include "llm_run/chunking.h"
#include "llm_run/request_slot.h"
#include "llm_run/transcript_text.h"
#include "llm_run/utterances.h"
#include "ollama/server.h"
#include "support/command_call.h"
#include "support/event_recorder.h"
#include "support/http_server.h"
#include "support/llm_streams.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace {

using nlohmann::json;
using namespace testsupport;

constexpr const char* kChat = "/v1/chat/completions";
const std::string kKey = "/recordings/встреча.wav";

// A whole answer in one piece, for requests sent with stream off. A reason of "length" in place of
// "stop" marks a text that was cut short.
HttpReply answer(const std::string& text, const std::string& reason = "stop") {
    return HttpReply::ok(json{{"choices", {{{"message", {{"content", text}}}, {"finish_reason", reason}}}}}.dump());
}
// The same kind of answer as a server-sent stream: one piece of text and then the end marker.
HttpReply streamed(const std::string& text) { return HttpReply::ok(sse({sse_piece(text), "data: [DONE]"})); }

// About `bytes` of transcript: lines with times and two speakers.
json generated_utterances(std::size_t bytes) {
    json lines = json::array();
    std::size_t size = 0;
    for (int i = 0; size < bytes; ++i) {
        const std::string text = "Реплика " + std::to_string(i) + ": обсуждаем план работ, сроки и бюджет проекта.";
        lines.push_back({{"start", i * 3.0}, {"end", i * 3.0 + 2.5}, {"speaker", i % 2}, {"text", text}});
        size += text.size();
    }
    return lines;
}

// Each test has its own loopback server, reached through the provider "custom" with model "m"
// unless the test switches. The summary, chat and edit commands return once their work has
// started; the outcome comes later as an "ai:done" event, which done() fetches by its position,
// while bodies() shows what was sent to the model.
class AiRequests : public TempEnvTest {
protected:
    HttpServer server;
    EventRecorder events;

    void SetUp() override {
        ensure_process_states();
        ollama::forget_launch_for_tests();
        use_provider("custom", "m");
    }
    void TearDown() override {
        // A worker still running would hold the slot for the next test.
        for (int i = 0; i < 500 && llm_run::status()["running"] == true; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The hosted addresses are shared by the process. Without this, later tests would be
        // pointed at a loopback server that no longer exists.
        llm::set_hosted_base_urls_for_tests(std::string(llm::provider_by_id("polza").fixed_base_url),
                                            std::string(llm::provider_by_id("proxyapi").fixed_base_url));
    }

    void use_provider(const std::string& provider, const std::string& model) {
        ASSERT_TRUE(config::update([&](config::Config& s) {
            config::set_path(s, "ai.provider", provider);
            config::set_path(s, "ai.base_url", server.url("/v1"));
            config::set_path(s, "ai.model", model);
        }));
    }
    std::filesystem::path entry_file() const { return history::transcripts_dir() / "a.json"; }
    // With ai left at null the member is missing from the file, as in an entry that never had a
    // summary or a chat. The file name has nothing to do with the recording: commands find the
    // entry by the key inside it.
    void write_entry(const json& utterances, const json& ai = nullptr) {
        std::filesystem::create_directories(history::transcripts_dir());
        json entry = {{"key", kKey}, {"names", {"Анна", "Борис"}}, {"utterances", utterances}};
        if (!ai.is_null()) entry["ai"] = ai;
        ASSERT_TRUE(history::save_entry(entry_file(), entry));
    }
    json stored() const { return json::parse(read_text(entry_file())); }
    std::vector<json> bodies() const {
        std::vector<json> out;
        // Requests for the model list are GETs without a JSON body, so only POSTs are parsed.
        for (const auto& r : server.requests())
            if (r.method == "POST") out.push_back(json::parse(r.body));
        return out;
    }
    // A summary of a megabyte of transcript takes a sanitised build most of a
    // minute on a busy two-core machine.
    json done(std::size_t count = 1) {
        // The count runs over the whole test: done(2) waits until two events have come and returns
        // the second. A time-out is recorded as a failure and gives null JSON instead of reading
        // past the end of the list.
        EXPECT_TRUE(events.wait_for("ai:done", count, std::chrono::seconds(120)));
        const auto all = events.payloads("ai:done");
        return all.size() >= count ? all[count - 1] : json();
    }
};

TEST_F(AiRequests, SummaryOfALongTranscriptInPartsIsStored) {
    // This provider has a fixed address of its own, so the address is swapped for the loopback
    // server before the provider is used; the other hosted one keeps its real address.
    llm::set_hosted_base_urls_for_tests(server.url("/v1"), std::string(llm::provider_by_id("proxyapi").fixed_base_url));
    use_provider("polza", "m");
    ASSERT_TRUE(llm::store_key("polza", "sk-test-1234"));
    // As read back from a file: the speaker numbers unsigned.
    const json utterances = json::parse(generated_utterances(1 << 20).dump());
    // The stored chat is a bare 1, which is no real message. It must come through the summary
    // unchanged, as the comparison near the end checks.
    write_entry(utterances, {{"chat", json::array({1})}});
    // The expected number of parts comes from the helpers themselves and is not written down as a
    // constant, so it follows any change in how lines are laid out.
    const auto lines = llm_run::transcript_text(*llm_run::parse_utterances(utterances), {}, true, false);
    const std::size_t parts = llm_run::split_chunks(lines, 360'000).size();
    // The text alone is 1,048,576 bytes, about 2.9 times the limit of 360,000, so there must be
    // three parts or more.
    ASSERT_GE(parts, 3u);
    // The order matters: one plain reply for each part, then a streamed one for the last request,
    // which joins the partial summaries.
    std::vector<HttpReply> replies(parts, answer("часть"));
    replies.push_back(streamed("Конспект"));
    server.route(kChat, replies);
    const auto call = call_command("ai_summarize", {{"key", kKey}, {"gen", 7}, {"options", {{"timestamps", true}}}});
    ASSERT_TRUE(call.resolved()) << call.error();
    const json result = done();
    EXPECT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["text"], "Конспект");
    EXPECT_EQ(result["gen"], 7);
    EXPECT_EQ(result["promptId"], "summary");
    const auto sent = bodies();
    ASSERT_EQ(sent.size(), parts + 1);
    for (std::size_t i = 0; i < parts; ++i) {
        EXPECT_EQ(sent[i]["stream"], false);
        // The extra 200 bytes leave room for the words put around the part itself.
        EXPECT_LE(sent[i]["messages"][1]["content"].get<std::string>().size(), 360'000u + 200);
    }
    EXPECT_EQ(sent.back()["stream"], true);
    EXPECT_EQ(server.requests()[0].headers.at("authorization"), "Bearer sk-test-1234");
    const json ai = stored()["ai"];
    EXPECT_EQ(ai["summary"]["text"], "Конспект");
    EXPECT_EQ(ai["summary"]["source_chars"], result["sourceChars"]);
    EXPECT_EQ(ai["provider"], "polza");
    EXPECT_EQ(ai["chat"], json::array({1}));
    const auto progress = events.payloads("ai:progress");
    EXPECT_EQ(progress.front()["phase"], "plan");
    EXPECT_EQ(progress.back()["phase"], "final");
    // The slot has to be free by the time "ai:done" is heard, so that the next question can be
    // asked straight away.
    EXPECT_EQ(llm_run::status()["running"], false);
}

TEST_F(AiRequests, CancelInThePartsKeepsTheOldSummary) {
    // For this provider 60,000 bytes are already too much for one request, so the run goes through
    // parts, while the hosted provider above took parts of up to 360,000.
    write_entry(generated_utterances(60'000), {{"summary", {{"text", "старый"}}}});
    HttpReply slow = answer("часть");
    // The reply is held back from its very start for a second and a half, which leaves time to
    // cancel while the request is still open.
    slow.stall_after = 0;
    slow.stall = std::chrono::milliseconds(1500);
    server.route(kChat, slow);
    ASSERT_TRUE(call_command("ai_summarize", {{"key", kKey}, {"gen", 1}}).resolved());
    // The plan, then the first part, whose request stalls.
    ASSERT_TRUE(events.wait_for("ai:progress", 2));
    EXPECT_EQ(events.payloads("ai:progress")[1]["phase"], "map");
    ASSERT_TRUE(call_command("ai_cancel").resolved());
    const json result = done();
    EXPECT_EQ(result["error"], "Отменено");
    EXPECT_EQ(result["code"], "cancelled");
    // Only a finished summary may replace the stored one; a cancelled run leaves the entry as it
    // was.
    EXPECT_EQ(stored()["ai"]["summary"]["text"], "старый");
    // The abandoned part's thread ends once its late answer comes.
    EXPECT_TRUE(testsupport::thread_gone("vl-llm-once", std::chrono::seconds(10)));
}

TEST_F(AiRequests, RefusedRequestsLeaveNothingBehind) {
    // The entry exists but its only line is blank. The ai_summarize case without arguments of its
    // own relies on this to get the "no text" error.
    write_entry(json::array({{{"start", 0}, {"end", 1}, {"speaker", nullptr}, {"text", "  "}}}));
    const json base = {{"key", kKey}, {"gen", 1}};
    struct Case {
        std::string command;
        json args;
        std::string error;  // a prefix
    };
    // The generation must be an unsigned whole number, so -1 and 1.0 are both refused. Arguments
    // are checked before the entry is read: the body of 5 is reported although this recording has
    // no text to summarise either.
    const std::vector<Case> cases = {
            {"ai_chat", {{"question", "  \n"}, {"promptId", ""}}, "Пустой вопрос"},
            {"ai_chat", {{"question", "?"}, {"gen", -1}}, "invalid args `gen` for command `ai_chat`"},
            {"ai_chat", {{"question", "?"}, {"gen", 1.0}}, "invalid args `gen` for command `ai_chat`"},
            {"ai_chat", {{"question", "?"}, {"options", {{"bullets", "да"}}}}, "invalid args `options`"},
            {"ai_chat",
             {{"question", "?"}, {"key", "/нет/такой.wav"}},
             "Расшифровки этой записи больше нет на диске — похоже, запись удалили. Откройте её заново из истории"},
            {"ai_summarize", {}, "В записи нет текста — суммаризировать нечего"},
            {"ai_summarize", {{"model", " "}, {"body", 5}}, "invalid args `body`"},
            {"ai_edit_transcript", {{"instruction", " "}}, "Не сказано, что именно поправить"},
            {"ai_edit_transcript",
             {{"instruction", "x"}, {"key", "/нет.wav"}},
             "Расшифровки этой записи больше нет на диске"},
    };
    for (const auto& c : cases) {
        json args = base;
        // The case's own members replace those of the base, so a case lists only what differs.
        // Empty braces give a null value here, and update() throws on anything but an object,
        // hence the check.
        if (c.args.is_object()) args.update(c.args);
        const auto call = call_command(c.command, args);
        EXPECT_TRUE(call.error().starts_with(c.error)) << c.command << " " << c.args.dump() << ": " << call.error();
        EXPECT_EQ(llm_run::status()["running"], false);
    }
    // A list holding a bare 1 cannot be read as utterances, whereas the empty list below is
    // readable and fails only because there is nothing to edit.
    write_entry(json::array({1}));
    EXPECT_EQ(call_command("ai_chat", {{"key", kKey}, {"gen", 1}, {"question", "?"}}).error(),
              "Расшифровка записи не читается");
    write_entry(json::array());
    EXPECT_EQ(call_command("ai_edit_transcript", {{"key", kKey}, {"gen", 1}, {"instruction", "x"}}).error(),
              "В этой записи нечего править");
    // A model name of a single space counts as no model at all.
    use_provider("custom", " ");
    EXPECT_EQ(call_command("ai_chat", {{"key", kKey}, {"gen", 1}, {"question", "?"}}).error(),
              "Не выбрана модель — задайте её в настройках AI");
    // A refusal is told to the caller as the error of the command itself, so no event and no HTTP
    // request may follow from any case above.
    EXPECT_TRUE(events.all().empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AiRequests, ChatStreamsStoresAndHoldsTheSlot) {
    write_entry(generated_utterances(2000), {{"chat", json::array({{{"role", "user"}, {"content", "раньше"}},
                                                                   {{"role", "assistant"}, {"content", "ответ"}}})}});
    HttpReply slow = streamed("Да");
    slow.stall_after = 0;
    // The delay keeps the first chat running while the summary is tried. Without it the answer
    // could already be stored and the slot free, and the second command would be accepted.
    slow.stall = std::chrono::milliseconds(800);
    server.route(kChat, {slow, streamed("Второй")});
    ASSERT_TRUE(call_command("ai_chat", {{"key", kKey}, {"gen", 4}, {"question", " О чём? "}}).resolved());
    EXPECT_EQ(call_command("ai_summarize", {{"key", kKey}, {"gen", 5}}).error(), "Уже идёт другой запрос к нейронке");
    const json first = done();
    EXPECT_EQ(first["ok"], true);
    EXPECT_EQ(first["asked"], "О чём?");
    EXPECT_FALSE(events.payloads("ai:delta").empty());
    const auto sent = bodies();
    // A second reply was ready, but only one request came: the refused summary never reached the
    // server.
    ASSERT_EQ(sent.size(), 1u);
    // Earlier turns are sent along with the new question, starting at index 1 of the messages.
    EXPECT_EQ(sent[0]["messages"][1]["content"], "раньше");
    const json chat = stored()["ai"]["chat"];
    // Two old turns, the new question and its answer make four, with the answer last. The question
    // is trimmed first, as "asked" shows.
    ASSERT_EQ(chat.size(), 4u);
    EXPECT_EQ(chat[3]["content"], "Да");

    // A cancelled request: the next one waits for it to stop, then starts.
    server.route(kChat, {slow, streamed("Третий")});
    ASSERT_TRUE(call_command("ai_chat", {{"key", kKey}, {"gen", 6}, {"question", "ещё"}}).resolved());
    ASSERT_TRUE(call_command("ai_cancel").resolved());
    const auto next = call_command("ai_chat", {{"key", kKey}, {"gen", 8}, {"question", "снова"}});
    ASSERT_TRUE(next.resolved()) << next.error();
    // Events are counted from the start of the test: the first belongs to gen 4, the second to the
    // cancelled gen 6 and the third to gen 8.
    EXPECT_EQ(done(2)["code"], "cancelled");
    EXPECT_EQ(done(3)["gen"], 8);
}

// A server that goes silent does not hold a cancelled chat until its time-out:
// the transfer ends, the pages hear "cancelled" and the next question goes out.
TEST_F(AiRequests, CancelEndsAStalledAnswerAtOnceAndFreesTheSlot) {
    write_entry(generated_utterances(2000));
    HttpReply stalled = streamed("поздно");
    stalled.stall_after = 0;
    stalled.stall = std::chrono::seconds(60);
    server.route(kChat, {stalled, streamed("Сразу")});
    ASSERT_TRUE(call_command("ai_chat", {{"key", kKey}, {"gen", 1}, {"question", "ну?"}}).resolved());
    // Waits up to 200 times 25 ms, or 5 seconds, until the request has arrived. A cancel sent
    // sooner could stop the chat before it reached the server, and the stalled reply would then be
    // left for the second question.
    for (int i = 0; i < 200 && server.hits(kChat) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(server.hits(kChat), 1);
    ASSERT_TRUE(call_command("ai_cancel").resolved());
    const auto next = call_command("ai_chat", {{"key", kKey}, {"gen", 2}, {"question", "снова"}});
    ASSERT_TRUE(next.resolved()) << next.error();
    EXPECT_EQ(done(1)["code"], "cancelled");
    const json second = done(2);
    EXPECT_EQ(second["gen"], 2);
    EXPECT_EQ(second["ok"], true);
}

TEST_F(AiRequests, EditRepliesDecideWhatIsApplied) {
    // Two parts of two lines each under the 11,000-byte budget.
    json lines = json::array();
    // The starts run 10, 9, 8, 7, so the stored order is the reverse of the order in time. Each
    // text is 4,000 copies of one letter, from a to d: two lines take 8,000 bytes, and a third
    // would bring 12,000 and break the budget.
    for (int i = 0; i < 4; ++i)
        lines.push_back({{"start", 10 - i}, {"end", 11 - i}, {"speaker", 0}, {"text", std::string(4000, 'a' + i)}});
    write_entry(lines);
    // The edited lines are only handed over in the event. The file must stay the same byte for
    // byte in every case, a successful one included.
    const std::string before = read_text(entry_file());
    struct Case {
        std::string name;
        HttpReply first;
        std::size_t changed, skipped;
    };
    // The two figures use different units: changed counts lines, skipped counts parts. When both
    // parts are applied, 2 + 2 lines change. A missing or repeated number, a cut answer or a rate
    // limit rejects the whole first part, even if some of its lines were fine, which leaves 2
    // changed and 1 skipped.
    const std::vector<Case> cases = {
            {"good", answer("1. один\n2. два"), 4, 0},
            {"preface and bracket", answer("Вот:\n1) один\n2) два"), 4, 0},
            {"a line short", answer("1. один"), 2, 1},
            {"repeated number", answer("1. один\n1. два"), 2, 1},
            {"cut", answer("1. один\n2. два", "length"), 2, 1},
            {"rate limit", HttpReply::code(429, R"({"retry_after":1})"), 2, 1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The first reply is the one under test. The second part gets a good one in every case,
        // which shows that a rejected part does not stop the rest.
        server.route(kChat, {cases[i].first, answer("1. три\n2. четыре")});
        const auto started =
                call_command("ai_edit_transcript", {{"key", kKey}, {"gen", i}, {"instruction", "поправь"}});
        ASSERT_TRUE(started.resolved()) << cases[i].name << ": " << started.error();
        // Events pile up over the loop, so the case with index 0 reads the first event, index 1
        // the second, and so on.
        const json result = done(i + 1);
        EXPECT_EQ(result["ok"], true) << cases[i].name;
        EXPECT_EQ(result["changed"], cases[i].changed) << cases[i].name;
        EXPECT_EQ(result["skipped"], cases[i].skipped) << cases[i].name;
        EXPECT_EQ(result["total"], 4);
        // Sorted by start: the stored last line comes first, the stored first one last.
        EXPECT_EQ(result["utterances"][0]["text"], cases[i].skipped ? std::string(4000, 'd') : "один");
        EXPECT_EQ(result["utterances"][3]["start"], 10);
        // The last row in time order was stored first and is the start of a part: rows 0 and 1
        // hold starts 7 and 8, rows 2 and 3 hold starts 9 and 10.
        EXPECT_EQ(result["utterances"][3]["text"], "четыре");
        EXPECT_EQ(read_text(entry_file()), before) << cases[i].name;
    }
    // A refused key differs from a bad answer: it ends the whole run, even though the first part
    // had already been edited. The event then carries no utterances, so half an edit cannot be
    // taken for a result.
    server.route(kChat, {answer("1. один\n2. два"), HttpReply::code(401, "{}")});
    ASSERT_TRUE(
            call_command("ai_edit_transcript", {{"key", kKey}, {"gen", 99}, {"instruction", "поправь"}}).resolved());
    const json failed = done(cases.size() + 1);
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["code"], "auth");
    EXPECT_FALSE(failed.contains("utterances"));
    EXPECT_EQ(read_text(entry_file()), before);
}

TEST_F(AiRequests, ConfigShowsKeysByTheirTailAndOllamaPlacement) {
    const auto empty = call_command("ai_config").value();
    EXPECT_EQ(empty["provider"], "custom");
    EXPECT_EQ(empty["enabled"], false);
    EXPECT_EQ(empty["picked"], json::array());
    EXPECT_EQ(empty["ollama"]["placement"], nullptr);
    // Keys and presets are lists that are read by position here, so a provider added in the middle
    // shifts the indexes used below.
    ASSERT_EQ(empty["keys"].size(), 4u);
    EXPECT_EQ(empty["keys"][3]["provider"], "lmstudio");
    EXPECT_EQ(empty["presets"][4]["default_base"], "http://127.0.0.1:1234/v1");
    EXPECT_EQ(empty["presets"][2]["custom"], true);

    ASSERT_TRUE(llm::store_key("custom", "sk-секрет"));
    server.route("/api/tags", HttpReply::ok(R"({"models":[]})"));
    // The server names the model with its ":latest" tag while the configuration below has plain
    // "llama3"; the two must match. The share in video memory is 6,000,000,000 of 8,000,000,000,
    // which gives 75 per cent.
    server.route("/api/ps",
                 HttpReply::ok(R"({"models":[{"name":"llama3:latest","size":8000000000,"size_vram":6000000000}]})"));
    // Several values are wrong on purpose: the unknown provider falls back to "polza", and a think
    // value of 1 is not a boolean and reads as false. The address has spaces around it and a slash
    // after /v1, yet the server must still be reached.
    ASSERT_TRUE(config::update([&](config::Config& s) {
        config::set_path(s, "ai.provider", "openai");
        config::set_path(s, "ai.ollama.base_url", " " + server.url("/v1/") + " ");
        config::set_path(s, "ai.ollama.model", "llama3");
        config::set_path(s, "ai.picked", {{"polza", json::array({"a"})}, {"custom", "x"}});
        config::set_path(s, "ai.think", 1);
    }));
    const auto view = call_command("ai_config").value();
    EXPECT_EQ(view["provider"], "polza");
    EXPECT_EQ(view["picked"], json::array({"a"}));
    EXPECT_EQ(view["think"], false);
    // The tail is the last four characters, not bytes. These Cyrillic letters take two bytes each
    // in UTF-8, so a cut by bytes would show only two of them.
    EXPECT_EQ(view["keys"][2], (json{{"provider", "custom"}, {"present", true}, {"tail", "крет"}}));
    EXPECT_EQ(view["ollama"]["reachable"], true);
    EXPECT_EQ(view["ollama"]["installed"], true);
    EXPECT_EQ(view["ollama"]["placement"], (json{{"total", 8000000000u}, {"vram", 6000000000u}, {"pct", 75}}));
    EXPECT_EQ(view.dump().find("sk-"), std::string::npos);
}

TEST_F(AiRequests, ProviderTestWalksTheConnection) {
    server.route("/v1/models", {HttpReply::ok(R"({"data":[{"id":"a"},{"id":"b"},{"id":"m"}]})")});
    // The answer is blank on purpose. The check allows the model a single token, so a reply
    // without visible text must still count as a working model.
    server.route(kChat, answer("  "));
    use_provider("custom", "");
    EXPECT_EQ(call_command("ai_test", {{"provider", "custom"}}).value(),
              "Адрес отвечает, моделей: 3. Выберите модель — тогда проверим и ключ");
    // With no model chosen the check stops after the model list, and no chat request is sent.
    EXPECT_TRUE(bodies().empty());
    use_provider("custom", "zzz");
    // The model is looked up in the list first, so a name that is not in it gets this error
    // instead of one from the chat request.
    EXPECT_EQ(call_command("ai_test", {{"provider", "custom"}}).error(),
              "Модели «zzz» на этом сервере нет — выберите другую");
    use_provider("custom", "m");
    ASSERT_TRUE(llm::store_key("custom", "sk-own"));
    // Trimmed of its spaces and slash, this address is empty, so the configured one is used. That
    // is why the stored key is still sent.
    EXPECT_EQ(call_command("ai_test", {{"provider", "custom"}, {"baseUrl", " / "}}).value(),
              "Ключ работает, модель «m» отвечает");
    const json test = bodies().back();
    EXPECT_EQ(test["max_tokens"], 1);
    EXPECT_EQ(test["messages"], json::parse(R"([{"role":"user","content":"1"}])"));
    EXPECT_EQ(test["reasoning_effort"], "none");
    EXPECT_EQ(server.requests().back().headers.at("authorization"), "Bearer sk-own");

    // Another address for the same provider: the key stays with its own address.
    HttpServer foreign;
    foreign.route("/v1/models", HttpReply::ok(R"({"data":[{"id":"m"}]})"));
    foreign.route(kChat, answer("ok"));
    // The message speaks only of the model and not of a working key, because no key went to this
    // address.
    EXPECT_EQ(call_command("ai_test", {{"provider", "custom"}, {"baseUrl", foreign.url("/v1")}}).value(),
              "Модель «m» отвечает");
    for (const auto& r : foreign.requests()) EXPECT_EQ(r.headers.count("authorization"), 0u) << r.target;
    EXPECT_EQ(call_command("ai_test", {{"provider", "custom"}, {"baseUrl", "127.0.0.1:1"}}).error(),
              "Адрес должен начинаться с http:// или https://");

    // An empty list is an error for the connection check but a valid answer for ai_list_models,
    // which returns it as an empty array.
    foreign.route("/v1/models", HttpReply::ok(R"({"data":[]})"));
    EXPECT_EQ(call_command("ai_test", {{"provider", "custom"}, {"baseUrl", foreign.url("/v1")}}).error(),
              "Сервер ответил, но не назвал ни одной модели");
    EXPECT_EQ(call_command("ai_list_models", {{"provider", "custom"}, {"baseUrl", foreign.url("/v1")}}).value(),
              json::array());
    EXPECT_EQ(call_command("ai_list_models", {{"provider", "custom"}}).value(), json::array({"a", "b", "m"}));
}

TEST_F(AiRequests, BalanceReadsNumbersAndStrings) {
    struct Case {
        HttpReply reply;
        json expected;  // a string is an error
    };
    // A plain "amount" wins over "balance", so the second case gives 12.5 and not 99; a null
    // amount falls back to the balance of 7. Numbers turn into decimal strings without an
    // exponent, so 1e-7 becomes 0.0000001, and strings are passed on as they came. A 404 or JSON
    // without these members at the top level means an unknown balance, not a failure, while a page
    // that is not JSON and a 500 are errors.
    const std::vector<Case> cases = {
            {HttpReply::code(404), {{"ok", true}, {"amount", nullptr}}},
            {HttpReply::ok(R"({"amount":12.5,"balance":99,"spentAmount":"3"})"),
             {{"ok", true}, {"amount", "12.5"}, {"spent", "3"}, {"reserved", nullptr}}},
            {HttpReply::ok(R"({"amount":null,"balance":7,"reservedAmount":1e-7})"),
             {{"ok", true}, {"amount", "7"}, {"spent", nullptr}, {"reserved", "0.0000001"}}},
            {HttpReply::ok(R"({"amount":"1 234,50","spentAmount":2e21})"),
             {{"ok", true}, {"amount", "1 234,50"}, {"spent", "2000000000000000000000"}, {"reserved", nullptr}}},
            {HttpReply::ok(R"({"data":{"amount":5}})"), {{"ok", true}, {"amount", nullptr}}},
            {HttpReply::ok(R"([1])"), {{"ok", true}, {"amount", nullptr}}},
            {HttpReply::ok("<html></html>"), "Сервер ответил не тем, что мы умеем читать"},
            {HttpReply::code(500), "Сервер провайдера отвечает ошибкой 500"},
    };
    // The address ends in two slashes, and the target checked after the loop shows that neither is
    // left in the request.
    ASSERT_TRUE(config::update([&](config::Config& s) { config::set_path(s, "ai.base_url", server.url("/v1//")); }));
    for (const auto& c : cases) {
        server.route("/v1/balance", c.reply);
        const auto call = call_command("ai_balance", {{"provider", "custom"}});
        if (c.expected.is_string())
            EXPECT_EQ(call.error(), c.expected.get<std::string>());
        else
            EXPECT_EQ(call.value(), c.expected);
    }
    EXPECT_EQ(server.requests().back().target, "/v1/balance");
    // No key is stored for this provider here, so the header must be absent altogether, not sent
    // empty.
    EXPECT_EQ(server.requests().back().headers.count("authorization"), 0u);
}

}  // namespace
