#include "llm/model_list.h"

#include <gtest/gtest.h>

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

}  // namespace
