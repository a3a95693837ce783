/*
 * Runs llm_run::summarize against a local HTTP server with scripted replies and checks both the
 * request bodies it sends and the progress events it publishes. Text within the byte budget goes
 * out as one streamed request; longer text is read in parts by unstreamed requests, merged in
 * groups if the parts together are still too big, and closed by one streamed request. Replies are
 * served in list order, so each reply list also spells out the expected sequence of requests.
 * Waits run on a fake clock that the fixture installs before a test and removes after it.
 */
#include "llm_run/summarizer.h"

#include <gtest/gtest.h>

#include "llm/wait_clock.h"
#include "llm_run/chunking.h"
#include "support/event_recorder.h"
#include "support/fake_clock.h"
#include "support/http_server.h"
#include "support/llm_streams.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

using nlohmann::json;
using namespace testsupport;

constexpr const char* kChat = "/v1/chat/completions";

// The extra pair of braces makes "choices" an array holding one object. A reason of "length" marks
// an answer cut off by the token limit, which the summarizer must not accept as a finished part.
HttpReply answer(const std::string& text, const std::string& reason = "stop") {
    return HttpReply::ok(json{{"choices", {{{"message", {{"content", text}}}, {"finish_reason", reason}}}}}.dump());
}
// Only the single pass and the closing request are streamed, so a test places this reply exactly
// where one of those is due.
HttpReply streamed(const std::string& text) { return HttpReply::ok(sse({sse_piece(text), "data: [DONE]"})); }
HttpReply ollama_answer(const std::string& text, int prompt_tokens) {
    return HttpReply::ok(
            json{{"message", {{"content", text}}}, {"done_reason", "stop"}, {"prompt_eval_count", prompt_tokens}}
                    .dump());
}

bool logged(const std::string& text) {
    for (const auto& line : log_entries())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Lines of 100 bytes, `count` of them.
std::vector<std::string> lines(std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string line = "[" + std::to_string(i) + "] ";
        out.push_back(line + std::string(100 - line.size(), 'x'));
    }
    return out;
}

class Summarizer : public TempEnvTest {
protected:
    EventRecorder events;
    HttpServer server;
    llm::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    FakeClock clock{FakeClock::Mode::Automatic};

    // The clock pointer is global while the clock belongs to the fixture, so TearDown has to clear
    // it before the fixture is destroyed.
    void SetUp() override { llm::set_wait_clock_for_tests(&clock); }
    void TearDown() override { llm::set_wait_clock_for_tests(nullptr); }

    llm::LlmEndpoint custom() const { return {"custom", server.url("/v1"), {}, false}; }
    // Both endpoints get an address ending in /v1, yet the Ollama test routes /api/chat: for this
    // kind the native paths are taken from the server root.
    llm::LlmEndpoint ollama() const { return {"ollama", server.url("/v1"), {}, true}; }

    lib::Result<std::string, llm::LlmError> run(const llm::LlmEndpoint& endpoint, const std::vector<std::string>& text,
                                                const llm_run::SummaryOpts& options = {}) {
        return llm_run::summarize({"k", 5}, endpoint, "m", text, "Промпт.", options, cancel);
    }
    // Keeps POST bodies only, in order of arrival. The Ollama queries to /api/tags and /api/ps are
    // GET requests and would otherwise upset the request counts and indexes.
    std::vector<json> bodies() const {
        std::vector<json> out;
        for (const auto& r : server.requests())
            if (r.method == "POST") out.push_back(json::parse(r.body));
        return out;
    }
    // Joins phase and note with a colon, so an event without a note reads "plan:".
    std::vector<std::string> notes() const {
        std::vector<std::string> out;
        for (const auto& p : events.payloads("ai:progress"))
            out.push_back(p["phase"].get<std::string>() + ":" + p["note"].get<std::string>());
        return out;
    }
};

// Both style options extend the system message after a blank line, sections before bullets
// whatever order they were set in. The language instruction ends the user message instead, and
// lang "EN" still asks for the language of the transcript.
TEST_F(Summarizer, ShortTextIsOneStreamedPass) {
    server.route(kChat, streamed("Итог"));
    llm_run::SummaryOpts options;
    options.bullets = options.sections = true;
    options.lang = "EN";
    const auto summary = run(custom(), {"a", "b"}, options);
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(*summary, "Итог");
    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["stream"], true);
    EXPECT_EQ(sent[0]["max_tokens"], 2000);
    EXPECT_EQ(sent[0]["messages"][0]["content"],
              "Промпт.\n\nРаздели ответ на смысловые разделы с заголовками. Пиши списком, а не сплошным текстом.");
    EXPECT_EQ(sent[0]["messages"][1]["content"],
              "a\nb\n\nПиши ответ на том языке, на котором говорят в расшифровке. Весь ответ — на одном языке.");
    EXPECT_EQ(notes(), (std::vector<std::string>{"plan:", "final:"}));
    EXPECT_EQ(events.payloads("ai:delta").size(), 1u);
}

TEST_F(Summarizer, LongTextIsReadInPartsThenOneStreamedFinal) {
    const auto text = lines(600);  // 60,600 bytes against 24,000
    const auto chunks = llm_run::split_chunks(text, 24000);
    // With newlines between them 237 lines take 23,936 bytes and 238 would take 24,037, so 600
    // lines need at least three chunks.
    ASSERT_EQ(chunks.size(), 3u);
    std::vector<HttpReply> replies(chunks.size(), answer("часть"));
    replies.push_back(streamed("Итог"));
    server.route(kChat, replies);
    const auto summary = run(custom(), text);
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(*summary, "Итог");
    const auto sent = bodies();
    ASSERT_EQ(sent.size(), chunks.size() + 1);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(sent[i]["stream"], false);
        const std::string user = sent[i]["messages"][1]["content"];
        EXPECT_TRUE(user.starts_with(chunks[i] + "\n\n"));
        EXPECT_LE(chunks[i].size(), 24000u);
        // The answer limit grows with the chunk: 23,936 bytes give 1,994 tokens, while a chunk
        // under 6,000 bytes is raised to the floor of 500.
        EXPECT_EQ(sent[i]["max_tokens"], std::clamp<int>(static_cast<int>(chunks[i].size()) / 12, 500, 3000));
    }
    EXPECT_EQ(sent.back()["stream"], true);
    EXPECT_TRUE(sent.back()["messages"][1]["content"].get<std::string>().starts_with("часть\n\nчасть\n\nчасть\n\n"));
    const auto progress = events.payloads("ai:progress");
    // One plan event, one for each of the three parts and one for the final request. The byte
    // count in the plan's detail is 600 * 100 plus 599 newlines.
    ASSERT_EQ(progress.size(), 5u);
    EXPECT_EQ(progress[0]["detail"], llm_run::long_notice(false, "m", 60'599, 24000, 3));
    EXPECT_EQ(progress[1]["note"], "Длинная запись, читаю по частям: 1 из 3");
    EXPECT_DOUBLE_EQ(progress[2]["pct"].get<double>(), 0.25);
    EXPECT_EQ(progress[4]["phase"], "final");
    EXPECT_DOUBLE_EQ(progress[4]["pct"].get<double>(), 0.9);
}

TEST_F(Summarizer, PartsOverTheBudgetMergeInThrees) {
    const auto text = lines(1500);
    const auto chunks = llm_run::split_chunks(text, 24000);
    ASSERT_EQ(chunks.size(), 7u);
    // Seven parts of 5,000 bytes (35,014 with separators) are merged 3, 3 and 1 into three small ones.
    std::vector<HttpReply> replies(7, answer(std::string(5000, 'p')));
    for (int i = 0; i < 3; ++i) replies.push_back(answer("свод"));
    replies.push_back(streamed("Итог"));
    server.route(kChat, replies);
    ASSERT_TRUE(run(custom(), text));
    const auto sent = bodies();
    // Seven parts, three merges and one final request. The merges are therefore requests 7 to 9
    // and the final one is request 10.
    ASSERT_EQ(sent.size(), 11u);
    const std::string merge = sent[7]["messages"][1]["content"];
    EXPECT_TRUE(merge.starts_with(std::string(5000, 'p') + "\n\n" + std::string(5000, 'p') + "\n\n" +
                                  std::string(5000, 'p') + "\n\n"));
    EXPECT_EQ(sent[7]["messages"][0]["content"],
              "Объедини пересказы соседних кусков разговора в один, без повторов. Ничего не теряй.");
    // The third group holds a single part, and it still goes through a merge request of its own.
    EXPECT_EQ(sent[9]["messages"][1]["content"].get<std::string>().substr(0, 5002), std::string(5000, 'p') + "\n\n");
    EXPECT_TRUE(sent[10]["messages"][1]["content"].get<std::string>().starts_with("свод\n\nсвод\n\nсвод\n\n"));
    // Event 0 is the plan and events 1 to 7 are the parts, so the first merge is event 8.
    EXPECT_EQ(events.payloads("ai:progress")[8]["phase"], "reduce");
}

// Every request gets the same 413, so each budget fails on its first part and the run starts over
// with half of it. After the failure at 6,000 the run gives up with its own message instead of the
// server's.
TEST_F(Summarizer, TooLongHalvesTheBudgetUpToTheLimit) {
    const std::string too_long = R"({"error":{"message":"maximum context length is 4096 tokens"}})";
    server.route(kChat, HttpReply::code(413, too_long));
    const auto summary = run(custom(), lines(300));
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message, llm_run::kTooSmallContext);
    // Single pass (30,300 > 24,000 goes straight to parts) at 24,000, 12,000 and 6,000: a request each.
    EXPECT_EQ(bodies().size(), 3u);
    int restarts = 0;
    // The comparison adds 1 for each matching note. Three attempts have two restarts between them.
    for (const auto& note : notes()) restarts += note == "map:текст не влез — дроблю мельче";
    EXPECT_EQ(restarts, 2);
    for (const auto& body : bodies()) EXPECT_EQ(body["stream"], false);
}

// The 429 costs one extra request: the refused one, three parts and the final make five. The equal
// user messages show that the same part was repeated, not skipped.
TEST_F(Summarizer, RateLimitWaitsItsTurnOnTheClockAndRetries) {
    server.route(kChat, {HttpReply::code(429, R"({"error":{"message":"slow down","retry_after":3}})"), answer("часть"),
                         answer("часть"), answer("часть"), streamed("Итог")});
    const auto before = clock.elapsed();
    const auto summary = run(custom(), lines(600));
    ASSERT_TRUE(summary) << summary.error().message;
    // The three seconds pass on the fake clock, so the test proves that retry_after was honoured
    // without really waiting.
    EXPECT_GE(clock.elapsed() - before, std::chrono::seconds(3));
    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0]["messages"][1], sent[1]["messages"][1]);
}

TEST_F(Summarizer, CancelDuringARateLimitWaitEndsAsCancelled) {
    server.route(kChat, HttpReply::code(429, R"({"retry_after":30})"));
    // The fixture member events hides the namespace of that name, but lookup before "::" ignores
    // variables, so this still reaches the namespace. The flag goes up at the first part's
    // progress event, and every reply asks for a 30 second wait, so only the cancellation can end
    // the run.
    const auto previous = events::set_sink([&](const std::string&, const std::string& name, const json& p) {
        if (name == "ai:progress" && p["phase"] == "map") cancel->store(true);
    });
    const auto summary = run(custom(), lines(600));
    // Restored before the assertions, because ASSERT_FALSE returns from the test on failure and
    // would leave a global sink that refers to a destroyed fixture.
    events::set_sink(previous);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message, llm::kCancelledText);
}

// The text fits the first budget of 12,288 bytes, so a single pass is tried. Its reply reports
// only 50 for 10,099 bytes of input, so the answer is thrown away and the text is split at half
// the budget, 6,144 bytes.
TEST_F(Summarizer, OllamaThatCutTheInputMovesToParts) {
    server.route("/api/tags", HttpReply::ok(R"({"models":[]})"));
    server.route("/api/ps", HttpReply::ok(R"({"models":[{"name":"m:latest","context_length":4096}]})"));
    const auto text = lines(100);  // 10,100 bytes fit 12,288
    server.route("/api/chat", {HttpReply::ok(ndjson({ollama_piece("обрезано"), ollama_done("stop", 50)})),
                               ollama_answer("часть", 2000), ollama_answer("часть", 2000),
                               HttpReply::ok(ndjson({ollama_piece("Итог"), ollama_done("stop", 300)}))});
    const auto summary = run(ollama(), text);
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(*summary, "Итог");
    const auto progress = events.payloads("ai:progress");
    // Event 0 is the plan, event 1 the failed single pass, event 2 the notice about splitting and
    // event 3 the first part.
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(progress[2]["note"], "текст не влез целиком — дроблю на части");
    EXPECT_EQ(progress[2]["detail"], llm_run::long_notice(true, "m", 10'099, 6144, 2));
    EXPECT_EQ(progress[3]["note"], "Длинная запись, читаю по частям: 1 из 2");
    EXPECT_TRUE(logged("нейронка: окно Ollama 4096, а просили 8192 — детектор обрезки слеп"));
    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 4u);
    // Between requests the model is asked to stay loaded for five minutes; the last request sends
    // 0, which makes Ollama unload it at once.
    EXPECT_EQ(sent[1]["keep_alive"], "5m");
    EXPECT_EQ(sent[3]["keep_alive"], 0);
}

// Lines a and b with their newline take 20,001 bytes, and c would bring the chunk to 30,002, over
// the budget. The cut answer for the first chunk is dropped and its two lines are sent one by one,
// so the final request joins A, B and C without it.
TEST_F(Summarizer, ACutAnswerOfATwoLinePieceIsAskedAgainPerLine) {
    // The first chunk holds the lines of a and b, the second the line of c.
    const std::vector<std::string> text = {std::string(10000, 'a'), std::string(10000, 'b'), std::string(10000, 'c')};
    server.route(kChat, {answer("обрыв", "length"), answer("A"), answer("B"), answer("C"), streamed("Итог")});
    ASSERT_TRUE(run(custom(), text));
    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 5u);
    const auto user = [&](std::size_t i) { return sent[i]["messages"][1]["content"].get<std::string>(); };
    EXPECT_TRUE(user(0).starts_with(std::string(10000, 'a') + "\n" + std::string(10000, 'b') + "\n\n"));
    EXPECT_TRUE(user(1).starts_with(std::string(10000, 'a') + "\n\n"));
    EXPECT_TRUE(user(2).starts_with(std::string(10000, 'b') + "\n\n"));
    EXPECT_TRUE(user(3).starts_with("cccc"));
    EXPECT_TRUE(user(4).starts_with("A\n\nB\n\nC\n\n"));
}

// Entries that are not objects, lack a length or have a negative one are passed over, and the
// search goes on. For "m" the first usable entry is "m:latest" with 4096, which wins over the
// exact name further down.
TEST(OllamaContextLength, FindsTheModelWithOrWithoutLatest) {
    const json models = json::parse(R"([1, {"name":"m"}, {"name":"m:latest","context_length":-1},
        {"name":"m:latest","context_length":4096}, {"name":"m","context_length":2048}])");
    EXPECT_EQ(llm_run::ollama_context_length(models, "m"), 4096u);
    EXPECT_EQ(llm_run::ollama_context_length(models, "m:latest"), 4096u);
    EXPECT_EQ(llm_run::ollama_context_length(models, "n"), std::nullopt);
}

}  // namespace
