#include "llm/model_list.h"

#include <gtest/gtest.h>

#include <chrono>

#include "net/http.h"
#include "support/http_server.h"
#include "support/temp_env.h"

namespace {

using testsupport::HttpReply;

class ModelList : public testsupport::TempEnvTest {
protected:
    testsupport::HttpServer server;
};

TEST_F(ModelList, KeepsChatModelsSortedOnce) {
    server.route("/v1/models", HttpReply::ok(R"({"data":[
        {"id":"b"},{"id":"a"},{"id":"b"},{"id":"Z"},{"id":"ab"},
        {"id":"img","architecture":{"output_modalities":["image"]}},
        {"id":"both","architecture":{"output_modalities":["text","image"]}},
        {"id":"none","architecture":{"output_modalities":[]}},
        {"id":"emb","endpoints":["/v1/embeddings"]},
        {"id":"chat","endpoints":["/api/v1/chat/completions"]},
        {"id":7}]})"));
    const auto list = llm::list_models({"custom", server.url("/v1"), "", false});
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(*list, (std::vector<std::string>{"Z", "a", "ab", "b", "both", "chat"}));
    EXPECT_EQ(server.requests().at(0).headers.count("authorization"), 0u);
}

TEST_F(ModelList, OllamaNamesFromItsOwnList) {
    server.route("/api/tags", HttpReply::ok(R"({"models":[{"name":"qwen3:latest"},{"size":1},{"name":"a"}]})"));
    const auto list = llm::list_models({"ollama", server.url("/v1/v1"), {}, true});
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(*list, (std::vector<std::string>{"a", "qwen3:latest"}));
}

TEST_F(ModelList, Failures) {
    const std::vector<std::pair<HttpReply, std::string>> cases = {
            {HttpReply::ok(""), "Сервер ответил не тем, что мы умеем читать"},
            {HttpReply::redirect("/v2/models"),
             "Сервер отвечает переадресацией. Укажите адрес, на который он ведёт, — "
             "обычно это тот же адрес на https."},
            {HttpReply::code(403), "Ключ не принят (403). Проверьте его в «Облачные модели»."}};
    for (const auto& [reply, message] : cases) {
        server.route("/v1/models", reply);
        EXPECT_EQ(llm::list_models({"custom", server.url("/v1"), "k", false}).error().message, message);
    }
    EXPECT_EQ(server.hits("/v2/models"), 0);
    server.route("/v1/models", HttpReply::ok("{}"));
    EXPECT_TRUE(llm::list_models({"custom", server.url("/v1"), {}, false})->empty());
}

// A listing is read whole: its size and its time are bounded in all.
TEST_F(ModelList, ABodyPastTwoMebibytesIsRefused) {
    const std::string list = R"({"data":[{"id":"a"}]})";
    const std::size_t cap = 2u << 20;
    for (const std::size_t size : {cap, cap + 1}) {
        server.route("/v1/models", HttpReply::ok(list + std::string(size - list.size(), ' ')));
        const auto got = llm::list_models({"custom", server.url("/v1"), {}, false});
        if (size == cap) {
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(*got, std::vector<std::string>{"a"});
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message, "Сервер прислал слишком длинный ответ — больше 2048 КиБ");
        }
    }
}

TEST_F(ModelList, ATricklingServerIsCutAtTheTimeLimitInAll) {
    net::set_timeout_cap_for_tests(std::chrono::milliseconds(1000));
    HttpReply slow = HttpReply::ok(R"({"data":[{"id":"a"}]})" + std::string(60, ' '));
    slow.trickle = std::chrono::milliseconds(100);  // about 8 s for the whole body
    server.route("/v1/models", slow);
    const auto started = std::chrono::steady_clock::now();
    const auto got = llm::list_models({"custom", server.url("/v1"), {}, false});
    const auto took = std::chrono::steady_clock::now() - started;
    net::set_timeout_cap_for_tests(std::chrono::milliseconds(0));
    EXPECT_FALSE(got);
    EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
