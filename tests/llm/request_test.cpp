#include "llm/request.h"

#include <gtest/gtest.h>

#include <future>

#include "llm/wait_clock.h"
#include "support/fake_clock.h"
#include "support/http_server.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

using nlohmann::json;

TEST(ChatRequestBody, WritesEachDialect) {
    const std::vector<llm::ChatMessage> messages = {{"system", "s"}, {"user", "u"}};
    const json wire = json::array({{{"content", "s"}, {"role", "system"}}, {{"content", "u"}, {"role", "user"}}});
    struct Case {
        bool ollama;
        llm::ChatOptions options;
        json expected;
    };
    const std::vector<Case> cases = {
            {true,
             {2048u, false, true},
             {{"model", "m"},
              {"messages", wire},
              {"stream", true},
              {"options", {{"temperature", 0.2}, {"num_ctx", 8192}, {"num_predict", 2048}}},
              {"keep_alive", "5m"},
              {"think", false}}},
            {true,
             {std::nullopt, true, false},
             {{"model", "m"},
              {"messages", wire},
              {"stream", true},
              {"options", {{"temperature", 0.2}, {"num_ctx", 8192}}},
              {"keep_alive", 0}}},
            {false,
             {2000u, false, true},
             {{"model", "m"},
              {"messages", wire},
              {"stream", true},
              {"temperature", 0.2},
              {"max_tokens", 2000},
              {"reasoning_effort", "none"}}},
            {false,
             {std::nullopt, true, true},
             {{"model", "m"}, {"messages", wire}, {"stream", true}, {"temperature", 0.2}}},
    };
    for (const auto& c : cases) EXPECT_EQ(llm::request_body(c.ollama, "m", messages, true, c.options), c.expected);
}

class SendRequest : public testsupport::TempEnvTest {
protected:
    testsupport::FakeClock clock{testsupport::FakeClock::Mode::Automatic};
    void SetUp() override { llm::set_wait_clock_for_tests(&clock); }
    void TearDown() override { llm::set_wait_clock_for_tests(nullptr); }

    static net::Request request_to(const llm::LlmEndpoint& endpoint) {
        auto r = llm::http_request(endpoint.base_url, 5);
        r.url = endpoint.base_url + "/models";
        return r;
    }
};

TEST_F(SendRequest, RetriesARefusedHostedServiceTwiceThenBlamesTheService) {
    const llm::LlmEndpoint custom{
            "custom", "http://127.0.0.1:" + std::to_string(testsupport::closed_port()), {}, false};
    const auto sent = llm::send_request(custom, request_to(custom), nullptr);
    ASSERT_FALSE(sent);
    const std::string host = llm::url_host(custom.base_url);
    EXPECT_EQ(sent.error().message, "Сервер " + host + " не отвечает — проверьте, что он запущен");
    const auto retries = testsupport::log_entries_starting("WARN нейронка: не подключился");
    ASSERT_EQ(retries.size(), 2u);
    EXPECT_NE(retries[0].find("повтор через 2 с"), std::string::npos);
    EXPECT_NE(retries[1].find("повтор через 5 с"), std::string::npos);
    EXPECT_EQ(clock.elapsed(), std::chrono::seconds(7));
}

TEST_F(SendRequest, LocalServersAreNotRetried) {
    const llm::LlmEndpoint lm{"lmstudio", "http://127.0.0.1:" + std::to_string(testsupport::closed_port()), {}, false};
    const auto sent = llm::send_request(lm, request_to(lm), nullptr);
    EXPECT_EQ(sent.error().message,
              "LM Studio не отвечает. Запустите в нём сервер (Developer → Start Server) и повторите");
    EXPECT_TRUE(testsupport::log_entries_starting("WARN нейронка: не подключился").empty());
}

TEST_F(SendRequest, CancelDuringAWaitEndsIt) {
    const llm::LlmEndpoint custom{
            "custom", "http://127.0.0.1:" + std::to_string(testsupport::closed_port()), {}, false};
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    const auto sent = llm::send_request(custom, request_to(custom), cancel);
    EXPECT_EQ(sent.error().message, llm::kCancelledText);
    EXPECT_EQ(testsupport::log_entries_starting("WARN нейронка: не подключился").size(), 1u);
}

TEST_F(SendRequest, AnErrorStatusIsAnAnswer) {
    testsupport::HttpServer server;
    server.route("/v1/models", testsupport::HttpReply::code(401, "no"));
    const llm::LlmEndpoint custom{"custom", server.url("/v1"), {}, false};
    const auto sent = llm::send_request(custom, request_to(custom), nullptr);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, 401);
}

}  // namespace
