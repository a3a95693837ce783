/*
 * Checks a streamed chat request from the HTTP bytes to the final reply, together with the
 * "ai:delta" events sent on the way. Ollama endpoints answer with one JSON object per line, the
 * others with SSE lines, and both end up as the same reply. Once some answer text has arrived, a
 * broken stream still returns it with a note, while without any text the same break is an error. A
 * cancel is an error in either case. Limits on line length, total size, reasoning and silence are
 * tried at or near their edges.
 */
#include "llm_run/stream_chat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "config/config.h"
#include "llm/key_store.h"
#include "net/http.h"
#include "support/event_recorder.h"
#include "support/http_server.h"
#include "support/llm_streams.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

using nlohmann::json;
using testsupport::HttpReply;
using namespace testsupport;

class StreamChat : public TempEnvTest {
protected:
    // The server and the event recorder are new for every test, so request counts and deltas start
    // from zero.
    HttpServer server;
    EventRecorder events;
    std::vector<llm::ChatMessage> messages{{"user", "вопрос"}};

    // The doubled /v1 is deliberate input: requests must still arrive at /api/chat, so both
    // suffixes have to be removed.
    llm::LlmEndpoint ollama() const { return {"ollama", server.url("/v1/v1"), {}, true}; }
    llm::LlmEndpoint openai() const { return {"custom", server.url("/v1"), "sk-test-key-123", false}; }

    lib::Result<llm::ChatReply, llm::LlmError> run(const llm::LlmEndpoint& endpoint, llm::CancelFlag cancel = nullptr) {
        return llm_run::stream_chat({"k", 7}, endpoint, "m", messages, {2048u, false, true}, cancel);
    }

    // The pieces as the pages saw them: "t:" answer, "r:" reasoning.
    std::vector<std::string> deltas() const {
        std::vector<std::string> out;
        // An event without "text" is taken to carry "reasoning"; get would throw if it had
        // neither.
        for (const auto& d : events.payloads("ai:delta"))
            out.push_back(d.contains("text") ? "t:" + d["text"].get<std::string>()
                                             : "r:" + d["reasoning"].get<std::string>());
        return out;
    }
};

TEST_F(StreamChat, OllamaDeltasInOrderWithReasoningApart) {
    server.route("/api/chat", HttpReply::ok(ndjson({ollama_piece("", "думаю"), ollama_piece("При"), ollama_piece("вет"),
                                                    ollama_done("stop", 42)})));
    const auto reply = run(ollama());
    ASSERT_TRUE(reply) << reply.error().message;
    // Reasoning is sent to the pages but kept out of the reply text.
    EXPECT_EQ(reply->text, "Привет");
    EXPECT_EQ(reply->prompt_tokens, 42u);
    EXPECT_FALSE(reply->cut);
    EXPECT_EQ(deltas(), (std::vector<std::string>{"r:думаю", "t:При", "t:вет"}));
    EXPECT_EQ(events.payloads("ai:delta")[0]["kind"], "summary");
    const auto seen = server.requests().at(0);
    EXPECT_EQ(seen.headers.at("accept"), "application/x-ndjson");
    // The endpoint has no key, so no authorization header may be sent, not even an empty one.
    EXPECT_EQ(seen.headers.count("authorization"), 0u);
    EXPECT_EQ(json::parse(seen.body)["stream"], true);
}

TEST_F(StreamChat, SseIgnoresFramingAndStopsAtDone) {
    // Comment, event and id lines carry no text and are skipped. [DONE] ends the stream even with
    // spaces after it, so "after" reaches neither the reply nor the pages.
    server.route("/v1/chat/completions", HttpReply::ok(sse({": comment", "event: message", "id: 1", sse_piece("", "хм"),
                                                            "data:" + sse_piece("Да").substr(5), sse_piece("!"),
                                                            "data: [DONE]   ", sse_piece("after")})));
    const auto reply = run(openai());
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->text, "Да!");
    EXPECT_EQ(deltas(), (std::vector<std::string>{"r:хм", "t:Да", "t:!"}));
    const auto seen = server.requests().at(0);
    EXPECT_EQ(seen.headers.at("authorization"), "Bearer sk-test-key-123");
    EXPECT_EQ(seen.headers.at("accept"), "text/event-stream");
}

TEST_F(StreamChat, CutNotes) {
    struct Case {
        std::string body;
        std::string text;
        bool cut;
    };
    // The cut flag means the model hit its length limit. A stream that stops without a finish
    // reason or [DONE] gets the lost-connection note and leaves the flag false. An error after the
    // first text gives that same note, and its own message "boom" is not shown.
    const std::vector<Case> cases = {
            {sse({sse_piece("A"), sse_finish("length")}), "A\n\n— ответ оборван: модель упёрлась в потолок длины —",
             true},
            {sse({sse_piece("A")}), "A\n\n— ответ оборван: связь с моделью прервалась —", false},
            {sse({sse_piece("A"), R"(data: {"error":{"message":"boom"}})"}),
             "A\n\n— ответ оборван: связь с моделью прервалась —", false},
    };
    for (const auto& c : cases) {
        server.route("/v1/chat/completions", HttpReply::ok(c.body));
        const auto reply = run(openai());
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(reply->text, c.text);
        EXPECT_EQ(reply->cut, c.cut);
    }
}

TEST_F(StreamChat, BodyPastTheAllowanceIsCut) {
    // Many short lines pass 8 MiB in total while each stays far below the limit for a single line,
    // so it is the total that stops the reading.
    std::string body;
    while (body.size() <= (8u << 20)) body += ollama_piece(std::string(4000, 'a')).dump() + "\n";
    server.route("/api/chat", HttpReply::ok(body));
    const auto reply = run(ollama());
    ASSERT_TRUE(reply) << reply.error().message;
    // Unlike a lost connection, running past the total size does set the cut flag.
    EXPECT_TRUE(reply->cut);
    EXPECT_TRUE(reply->text.ends_with("\n\n— ответ оборван: сервер прислал слишком много данных —"));
}

TEST_F(StreamChat, ReasoningAllowanceAtItsByteBoundary) {
    // 10,000 bytes of reasoning are accepted and one more is not. In the second round the request
    // fails although an answer follows the reasoning.
    for (const std::size_t bytes : {10'000u, 10'001u}) {
        server.route("/api/chat", HttpReply::ok(ndjson({ollama_piece("", std::string(bytes, 'r')),
                                                        ollama_piece("ответ"), ollama_done()})));
        const auto reply = run(ollama());
        if (bytes == 10'000u) {
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->text, "ответ");
        } else {
            ASSERT_FALSE(reply);
            // rfind with position 0 looks only at the start, so this compares the beginning of the
            // message and leaves its ending free.
            EXPECT_EQ(reply.error().message.rfind("Модель зациклилась в размышлениях", 0), 0u);
        }
    }
}

TEST_F(StreamChat, FailuresAndTheirTexts) {
    struct Case {
        std::string path;
        HttpReply reply;
        bool ollama;
        llm::LlmError::Kind kind;
        std::string message;
    };
    // There is no newline in it, and with the six bytes of "data: " it is 1 MiB + 6 bytes long,
    // past the limit for one line.
    const std::string long_line = "data: " + std::string(1 << 20, 'x');
    // Cut at 1 MiB + 1 byte, the line ends inside a two-byte letter.
    std::string split_letter = "data: ";
    while (split_letter.size() <= (1u << 20) + 8) split_letter += "я";
    // None of these replies contains answer text, so each must end as an error. An "error" field
    // counts even when its string is empty. A 200 page that is not JSON reads as an empty answer,
    // and a secret inside a server message is masked before it is shown. Bytes that are not valid
    // UTF-8 are reported as a network failure.
    const std::vector<Case> cases = {
            {"/api/chat", HttpReply::ok(ndjson({ollama_piece("", "только мысли"), ollama_done()})), true,
             llm::LlmError::Kind::Other,
             "Модель всё обдумывала и не успела ответить. Возьмите модель без размышлений              или задайте "
             "вопрос короче"},
            {"/api/chat", HttpReply::ok(ndjson({{{"error", ""}}})), true, llm::LlmError::Kind::Other, ""},
            {"/v1/chat/completions", HttpReply::ok(sse({"data: [DONE]"})), false, llm::LlmError::Kind::Other,
             "Модель вернула пустой ответ"},
            {"/v1/chat/completions", HttpReply::ok(long_line), false, llm::LlmError::Kind::Other,
             "Сервер прислал не поток, а сплошной текст"},
            {"/v1/chat/completions", HttpReply::ok(split_letter), false, llm::LlmError::Kind::Other,
             "Сервер прислал не поток, а сплошной текст"},
            {"/v1/chat/completions", HttpReply::ok("<html>нет</html>"), false, llm::LlmError::Kind::Other,
             "Модель вернула пустой ответ"},
            {"/v1/chat/completions", HttpReply::ok(R"({"error":{"message":"token=abcdefghijk bad"}})"), false,
             llm::LlmError::Kind::Other, "token=*** bad"},
            {"/v1/chat/completions", HttpReply::code(401, "{}"), false, llm::LlmError::Kind::Auth,
             "Ключ не принят (401). Проверьте его в «Облачные модели»."},
            {"/v1/chat/completions", HttpReply::code(429, R"({"retry_after":3})"), false,
             llm::LlmError::Kind::RateLimit, "Слишком часто — провайдер просит подождать"},
            {"/v1/chat/completions", HttpReply::code(500, "oops"), false, llm::LlmError::Kind::Upstream,
             "Сервер провайдера отвечает ошибкой 500"},
            {"/v1/chat/completions", HttpReply::redirect("/elsewhere"), false, llm::LlmError::Kind::Other,
             "Сервер отвечает переадресацией. Укажите адрес, на который он ведёт, — обычно это тот же адрес на "
             "https."},
            {"/v1/chat/completions", HttpReply::ok(std::string("data: ") + "\xff\xfe" + "\n"), false,
             llm::LlmError::Kind::Network, "Модель перестала отвечать посреди ответа"},
    };
    for (const auto& c : cases) {
        // Several cases use the same path, so the reply is set anew just before each request.
        server.route(c.path, c.reply);
        const auto reply = run(c.ollama ? ollama() : openai());
        ASSERT_FALSE(reply) << c.path << " " << c.message;
        EXPECT_EQ(reply.error().kind, c.kind) << c.message;
        EXPECT_EQ(reply.error().message, c.message);
    }
    // The redirect is reported and not followed: its target was never asked.
    EXPECT_EQ(server.hits("/elsewhere"), 0);
}

TEST_F(StreamChat, ALineOfExactlyOneMebibyteIsRead) {
    const std::string piece = sse_piece("x");
    // Spaces pad the piece to exactly 1,048,576 bytes without its newline. They are harmless after
    // the JSON, so the limit itself is still allowed.
    std::string line = piece + std::string((1u << 20) - piece.size(), ' ');
    server.route("/v1/chat/completions", HttpReply::ok(sse({line, "data: [DONE]"})));
    const auto reply = run(openai());
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->text, "x");
}

TEST_F(StreamChat, PlainJsonReplyIsTheFallback) {
    server.route("/v1/chat/completions",
                 HttpReply::ok(R"({"choices":[{"message":{"content":"целиком"},"finish_reason":"length"}],)"
                               R"("usage":{"prompt_tokens":11}})"));
    const auto reply = run(openai());
    ASSERT_TRUE(reply) << reply.error().message;
    // "length" sets the cut flag here too, but no note is added to the text, unlike in a streamed
    // reply. The pages get the whole answer as one delta.
    EXPECT_EQ(reply->text, "целиком");
    EXPECT_TRUE(reply->cut);
    EXPECT_EQ(reply->prompt_tokens, 11u);
    EXPECT_EQ(deltas(), std::vector<std::string>{"t:целиком"});
}

TEST_F(StreamChat, ResetMidStreamKeepsWhatArrived) {
    const std::string body = ndjson({ollama_piece("начало"), ollama_piece("конец"), ollama_done()});
    HttpReply reply = HttpReply::ok(body);
    // The connection breaks inside the second line. A half line cannot be parsed, so it is dropped
    // and the first piece survives with the note.
    reply.reset_after = body.find("конец");
    server.route("/api/chat", reply);
    const auto got = run(ollama());
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->text, "начало\n\n— ответ оборван: связь с моделью прервалась —");
}

// The wait between two arrivals is bounded, not the whole stream.
TEST_F(StreamChat, SilencePastTheStepTimeOutEndsTheStream) {
    // The cap shortens the real time-out to 400 ms so that silence can be tested quickly.
    net::set_timeout_cap_for_tests(std::chrono::milliseconds(400));
    const std::string first = ndjson({ollama_piece("раз")});
    for (const bool answered : {true, false}) {
        HttpReply reply = HttpReply::ok(first + ndjson({ollama_piece("два"), ollama_done()}));
        // The silence starts either after the first complete line or before any byte. The first
        // gives a partial reply, the second an error.
        reply.stall_after = answered ? first.size() : 0;
        reply.stall = std::chrono::seconds(4);
        server.route("/api/chat", reply);
        const auto started = std::chrono::steady_clock::now();
        const auto got = run(ollama());
        // The server stays silent for 4 s, so returning within 2.5 s shows that the time-out ended
        // the stream and not the server's next line.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
        if (answered) {
            ASSERT_TRUE(got);
            EXPECT_EQ(got->text, "раз\n\n— ответ оборван: связь с моделью прервалась —");
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message, "Модель перестала отвечать посреди ответа");
        }
    }
    // The cap is a global setting, not part of the fixture, and left in place it would shorten
    // requests in later tests.
    net::set_timeout_cap_for_tests(std::chrono::milliseconds(0));
}

TEST_F(StreamChat, CancelStopsAtTheNextLine) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const std::string first = ndjson({ollama_piece("раз")});
    HttpReply reply = HttpReply::ok(first + ndjson({ollama_piece("два"), ollama_done()}));
    // The pause after the first line gives the flag time to be seen before the second line comes.
    reply.stall_after = first.size();
    reply.stall = std::chrono::milliseconds(300);
    server.route("/api/chat", reply);
    // The flag rises when the first piece reaches the pages.
    const auto previous = events::set_sink([&](const std::string&, const std::string& name, const json&) {
        if (name == "ai:delta") cancel->store(true);
    });
    const auto got = run(ollama(), cancel);
    events::set_sink(previous);
    // Text had already arrived, yet a cancel gives an error and no partial reply, in contrast to a
    // lost connection.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, llm::kCancelledText);

    EXPECT_EQ(run(ollama(), cancel).error().message, llm::kCancelledText);
    // The count is still 1: the second run saw the raised flag before sending anything.
    EXPECT_EQ(server.hits("/api/chat"), 1);
}

// A silent server does not hold a cancel until its time-out: the transfer
// itself ends, before any line and between two lines alike.
TEST_F(StreamChat, CancelEndsAStalledStreamAtOnce) {
    // With time-outs capped at 8 s and the server silent for 30 s, a return within a second can
    // come only from the cancel.
    net::set_timeout_cap_for_tests(std::chrono::seconds(8));
    const std::string first = ndjson({ollama_piece("раз")});
    for (const std::size_t before : {std::size_t{0}, first.size()}) {
        HttpReply reply = HttpReply::ok(first + ndjson({ollama_piece("два"), ollama_done()}));
        reply.stall_after = before;
        reply.stall = std::chrono::seconds(30);
        server.route("/api/chat", reply);
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        std::chrono::steady_clock::time_point raised;
        std::thread raiser([cancel, &raised] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            raised = std::chrono::steady_clock::now();
            cancel->store(true);
        });
        const auto got = run(ollama(), cancel);
        const auto returned = std::chrono::steady_clock::now();
        // The join has to come before "raised" is read, because the other thread writes it without
        // a lock.
        raiser.join();
        ASSERT_FALSE(got) << before;
        EXPECT_EQ(got.error().message, llm::kCancelledText);
        // 100 ms between two looks at the flag, with room for a busy machine.
        EXPECT_LT(returned - raised, std::chrono::milliseconds(200 + 800)) << before;
    }
    net::set_timeout_cap_for_tests(std::chrono::milliseconds(0));
}

TEST_F(StreamChat, RefusedPortNamesTheLocalServer) {
    // Nothing listens on this port, so the connection itself fails. For an Ollama endpoint the
    // message then tells the user to start Ollama, not to check the network.
    const llm::LlmEndpoint dead{"ollama", "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1", {}, true};
    const auto got = run(dead);
    EXPECT_EQ(got.error().kind, llm::LlmError::Kind::Network);
    EXPECT_EQ(got.error().message, "Ollama не запущена. Откройте Ollama и повторите");
}

// The stored key reaches the origin it was saved for and no other, plain http included.
TEST_F(StreamChat, StoredKeyReachesOnlyItsOrigin) {
    // A second server on another port is a different origin, though the host is the same.
    HttpServer other;
    const std::string body = sse({sse_piece("ok"), "data: [DONE]"});
    server.route("/v1/chat/completions", HttpReply::ok(body));
    other.route("/v1/chat/completions", HttpReply::ok(body));
    // The address is saved before the key, because the key is tied to the origin configured at the
    // time it is stored.
    config::update([&](config::Config& s) { config::set_path(s, "ai.base_url", server.url("/v1")); });
    ASSERT_TRUE(llm::store_key("custom", "sk-bound-key-777"));
    for (const auto* target : {&server, &other}) {
        const auto endpoint = llm::resolve_endpoint(config::load(), "custom", target->url("/v1"));
        ASSERT_TRUE(endpoint);
        // Both requests must succeed: for the other origin the key is left out and the request
        // still goes ahead.
        ASSERT_TRUE(run(*endpoint));
    }
    EXPECT_EQ(server.requests().at(0).headers.at("authorization"), "Bearer sk-bound-key-777");
    EXPECT_EQ(other.requests().at(0).headers.count("authorization"), 0u);
}

TEST(StreamTimeout, GrowsWithTheContent) {
    const llm::LlmEndpoint remote{"custom", "http://h/v1", {}, false};
    auto of = [&](std::size_t bytes) {
        // The result limits the wait between two arrivals, in seconds, so a long stream may take
        // longer in total.
        return llm_run::stream_step_seconds(remote, {{"user", std::string(bytes, 'a')}});
    };
    // The wait jumps from 120 to 180 s at 122,880 bytes, which is 120 KiB, and stops growing at
    // 600 s. A local Ollama gets 600 s even with no messages, whatever the size rule would give.
    EXPECT_EQ(of(122'879), 120);
    EXPECT_EQ(of(122'880), 180);
    EXPECT_EQ(of(983'040), 600);
    EXPECT_EQ(of(5'000'000), 600);
    EXPECT_EQ(llm_run::stream_step_seconds({"ollama", "http://h/v1", {}, true}, {}), 600);
}

}  // namespace
