#include "llm/errors.h"

#include <gtest/gtest.h>

#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

using Kind = llm::LlmError::Kind;

TEST(LlmErrors, ClassifiesHttpAnswers) {
    struct Case {
        long status;
        std::string body;
        Kind kind;
        std::string message;
        std::uint64_t wait = 0;
    };
    const std::string long_body(1000, 'x');
    const std::vector<Case> cases = {
            {400, R"({"error":{"code":"context_length_exceeded","message":"m"}})", Kind::TooLong,
             "Текст не помещается в модель — попробую дробить мельче"},
            {500, R"({"error":{"code":"context_length_exceeded"}})", Kind::Upstream,
             "Сервер провайдера отвечает ошибкой 500"},
            {413, "please Reduce The Length", Kind::TooLong, "Текст не помещается в модель — попробую дробить мельче"},
            {422, "reduce the length", Kind::Other, "Ошибка 422: reduce the length"},
            {401, "whatever", Kind::Auth, "Ключ не принят (401). Проверьте его в «Облачные модели»."},
            {403, "", Kind::Auth, "Ключ не принят (403). Проверьте его в «Облачные модели»."},
            {404, "", Kind::Other, "Сервер не знает такого адреса или модели (404). "},
            {418, "", Kind::Other, "Ошибка 418"},
            {302, "", Kind::Other,
             "Сервер отвечает переадресацией. Укажите адрес, на который он ведёт, — обычно это тот же адрес на https."},
            {429, R"({"retry_after":0})", Kind::RateLimit, "Слишком часто — провайдер просит подождать", 1},
            {429, R"({"error":{"retry_after":120}})", Kind::RateLimit, "Слишком часто — провайдер просит подождать",
             30},
            {429, R"({"retry_after":"7"})", Kind::RateLimit, "Слишком часто — провайдер просит подождать", 5},
            {429, R"({"error":{"retry_after":2.5},"retry_after":9})", Kind::RateLimit,
             "Слишком часто — провайдер просит подождать", 9},
            {422, long_body, Kind::Other, "Ошибка 422: " + long_body.substr(0, 300)},
            {422, R"({"error":"Bearer abcdefghijkl is wrong"})", Kind::Other, "Ошибка 422: Bearer *** is wrong"},
            {400, "<html>bad</html>", Kind::Other, "Ошибка 400: <html>bad</html>"},
    };
    for (const auto& c : cases) {
        const auto e = llm::classify_http_error(c.status, c.body);
        EXPECT_EQ(e.kind, c.kind) << c.status << " " << c.body;
        EXPECT_EQ(e.message, c.message) << c.status;
        EXPECT_EQ(e.retry_after, c.wait) << c.status << " " << c.body;
    }
}

TEST(LlmErrors, MasksSecrets) {
    const std::vector<std::pair<std::string, std::string>> cases = {
            {"token=abc rest", "token=abc rest"},
            {"token=abcdefgh rest", "token=*** rest"},
            {"mytoken=abcdefghijk", "mytoken=abcdefghijk"},
            {"?api_key=abcdefghij&x=1", "?api_key=***&x=1"},
            {"Authorization: Bearer sk-1234567890", "Authorization: Bearer ***"},
            {"{\"key\": \"abcdefghijk\"}", "{\"key\": \"***\"}"},
            {"line sk-aaaaaaaaaa\nnext Bearer bbbbbbbbbb\n", "line sk-***\nnext Bearer ***\n"},
            {"see http://user:hunter22@host:1/v1 now", "see http://***@host:1/v1 now"},
            {"no secrets here", "no secrets here"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(llm::mask_secrets(in), out) << in;
}

TEST(LlmErrors, ExplainsRefusedConnectionsByServer) {
    testsupport::TempEnv env;
    net::Failure refused{"Couldn't connect", false, true, false, {}};
    const llm::LlmEndpoint lm{"lmstudio", "http://127.0.0.1:1234/v1", {}, false};
    EXPECT_EQ(llm::explain_connect_failure(lm, refused).message,
              "LM Studio не отвечает. Запустите в нём сервер (Developer → Start Server) и повторите");
    const llm::LlmEndpoint custom{"custom", "http://127.0.0.1:1234/v1", {}, false};
    EXPECT_EQ(llm::explain_connect_failure(custom, refused).message,
              "Сервер 127.0.0.1:1234 не отвечает — проверьте, что он запущен");
    const llm::LlmEndpoint remote{"custom", "http://10.9.9.9:1/v1", {}, false};
    const auto e = llm::explain_connect_failure(remote, refused);
    EXPECT_EQ(e.kind, Kind::Network);
    EXPECT_EQ(e.message, "Не удалось подключиться к серверу");
    EXPECT_EQ(testsupport::log_entries_starting("WARN нейронка: сеть"),
              std::vector<std::string>{"WARN нейронка: сеть, подключение — без подробностей"});
}

}  // namespace
