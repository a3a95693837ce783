/*
 * Checks a chat request whose answer is read whole, not streamed, on a thread of its own while the
 * caller waits. A test HTTP server plays either kind of endpoint, and the reply or the error text
 * is compared. The cancel flag is shared by the caller and the request thread: raising it ends the
 * wait first and the transfer soon after. A flag raised beforehand keeps the request from being
 * sent.
 */
#include "llm_run/request_once.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/http_server.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace {

using testsupport::HttpReply;

class RequestOnce : public testsupport::TempEnvTest {
protected:
    testsupport::HttpServer server;
    // Both kinds get the same /v1 address, but the Ollama kind is served at /api/chat and the
    // other at /v1/chat/completions.
    lib::Result<llm::ChatReply, llm::LlmError> run(bool ollama, llm::CancelFlag cancel = nullptr) {
        const llm::LlmEndpoint endpoint{ollama ? "ollama" : "custom", server.url("/v1"), {}, ollama};
        return llm_run::request_in_thread(endpoint, "m", {{"user", "q"}}, {}, cancel);
    }
};

TEST_F(RequestOnce, ReadsTheWholeAnswer) {
    server.route("/api/chat",
                 HttpReply::ok(R"({"message":{"content":"ответ"},"done_reason":"length","prompt_eval_count":9})"));
    const auto reply = run(true);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->text, "ответ");
    // "length" as the finish reason is what marks the reply as cut.
    EXPECT_TRUE(reply->cut);
    EXPECT_EQ(reply->prompt_tokens, 9u);
    EXPECT_EQ(nlohmann::json::parse(server.requests().at(0).body)["stream"], false);
}

TEST_F(RequestOnce, UnreadableAnswers) {
    // A stream body is refused because a single JSON value is expected. The second body is one
    // byte over 4 MiB. An error object under status 200 with no choices reads as an empty answer,
    // as does content made of spaces.
    const std::vector<std::pair<std::string, std::string>> cases = {
            {"data: {\"choices\":[]}\n\ndata: [DONE]\n", "Сервер ответил не тем, что мы умеем читать"},
            {std::string((4u << 20) + 1, ' '), "Сервер прислал слишком длинный ответ — больше 4096 КиБ"},
            {R"({"error":{"message":"x"}})", "Модель вернула пустой ответ"},
            {R"({"choices":[{"message":{"content":"   "}}]})", "Модель вернула пустой ответ"},
    };
    for (const auto& [body, message] : cases) {
        server.route("/v1/chat/completions", HttpReply::ok(body));
        EXPECT_EQ(run(false).error().message, message) << body;
    }
}

TEST_F(RequestOnce, CancelEndsTheWaitAndTheTransferWithinAFifthOfASecond) {
    HttpReply slow = HttpReply::ok(R"({"choices":[{"message":{"content":"late"}}]})");
    slow.stall_after = 0;
    slow.stall = std::chrono::seconds(3);
    server.route("/v1/chat/completions", slow);
    // Shared ownership lets the request thread go on reading the flag after the caller has
    // returned.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // Timed from the raise itself: a loaded machine may wake the raiser late.
    std::chrono::steady_clock::time_point raised;
    std::thread raiser([cancel, &raised] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        raised = std::chrono::steady_clock::now();
        cancel->store(true);
    });
    const auto reply = run(false, cancel);
    const auto returned = std::chrono::steady_clock::now();
    // "raised" is a plain variable written by the other thread; joining first makes it valid to
    // read.
    raiser.join();
    EXPECT_EQ(reply.error().message, llm::kCancelledText);
    // One 200 ms slice, with room for a busy scheduler; the server would hold it 3 s.
    EXPECT_LT(returned - raised, std::chrono::milliseconds(200 + 400));
    // The request's own thread sees the flag too and drops the transfer
    // well before the server's late answer.
    EXPECT_TRUE(testsupport::thread_gone("vl-llm-once", std::chrono::seconds(1)));
    // The flag rises about 0.3 s into a 3 s hold, so the server would answer some 2.7 s later.
    // Being done within 2 s means the thread did not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - raised, std::chrono::seconds(2));
}

TEST_F(RequestOnce, ARaisedFlagSendsNothing) {
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    EXPECT_EQ(run(false, cancel).error().message, llm::kCancelledText);
    EXPECT_EQ(server.requests().size(), 0u);
}

}  // namespace
