#include <gtest/gtest.h>

#include "net/http.h"
#include "sinks/webhook.h"
#include "support/http_server.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

using testsupport::HttpReply;
using testsupport::HttpServer;

constexpr const char* kTrialBody =
        R"({"duration_sec":0.0,"markdown":"# Проверка связи\n\nЭто пробный вызов из Velmora.",)"
        R"("speakers":["Спикер 1"],"test":true,"title":"Проверка связи","utterances":[{"end":1.0,)"
        R"("speaker":"Спикер 1","speaker_index":0,"start":0.0,"text":"Это пробный вызов из Velmora."}]})";

class WebhookTrial : public testsupport::TempEnvTest {
protected:
    void TearDown() override { net::set_timeout_cap_for_tests(std::chrono::milliseconds(0)); }
    HttpServer server;
};

TEST_F(WebhookTrial, AnswersByTheStatus) {
    const struct {
        HttpReply reply;
        bool ok;
        std::string text;
    } cases[] = {
            {HttpReply::ok("ignored"), true, "Сценарий ответил 200 — связь есть"},
            {HttpReply::code(204), true, "Сценарий ответил 204 — связь есть"},
            {HttpReply::code(299), true, "Сценарий ответил 299 — связь есть"},
            {HttpReply::code(300), false, "Сервер ответил 300"},
            {HttpReply::code(401), false, "Сервер ответил 401"},
            {HttpReply::code(404), false, "Сервер ответил 404"},
            {HttpReply::code(429), false, "Сервер ответил 429"},
            {HttpReply::code(503), false, "Сервер ответил 503"},
    };
    for (const auto& c : cases) {
        server.route("/hook", c.reply);
        const auto out = sinks::webhook_test_task(server.url("/hook?k=1"));
        ASSERT_EQ(out.ok(), c.ok) << c.text;
        EXPECT_EQ(c.ok ? *out : out.error(), c.text);
    }
    for (const auto& seen : server.requests()) {
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.target, "/hook?k=1");
        EXPECT_EQ(seen.body, kTrialBody);
        EXPECT_EQ(seen.headers.at("content-type"), "application/json");
        EXPECT_EQ(seen.headers.at("user-agent"), "Velmora/3.8.0");
        EXPECT_EQ(seen.headers.count("authorization"), 0u);
    }
}

TEST_F(WebhookTrial, FollowsRedirectsOnlyOnHttpAndHttps) {
    server.route("/hook", HttpReply::redirect("/result", 302));
    server.route("/result", HttpReply::ok("done"));
    EXPECT_EQ(sinks::webhook_test_task(server.url("/hook")).value(), "Сценарий ответил 200 — связь есть");
    EXPECT_EQ(server.requests().back().method, "GET");

    for (const std::string elsewhere : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
        server.route("/away", HttpReply::redirect(elsewhere, 307));
        EXPECT_EQ(sinks::webhook_test_task(server.url("/away")).error(), "Не достучались до адреса") << elsewhere;
    }
    EXPECT_EQ(testsupport::log_entries_starting("WARN вебхук: ").size(), 3u);
}

TEST_F(WebhookTrial, AddressesThatAreRefusedOrUnreachable) {
    for (const std::string bad : {"HTTP://127.0.0.1/", "ftp://127.0.0.1/", " http://127.0.0.1/", "", "127.0.0.1"})
        EXPECT_EQ(sinks::webhook_test_task(bad).error(), "Адрес должен начинаться с http:// или https://") << bad;
    EXPECT_TRUE(testsupport::log_entries_starting("WARN вебхук").empty());

    testsupport::SilentServer silent;
    net::set_timeout_cap_for_tests(std::chrono::milliseconds(300));
    for (const std::string& unreachable :
         {std::string("http://"), "http://127.0.0.1:" + std::to_string(testsupport::closed_port()) + "/",
          "http://127.0.0.1:" + std::to_string(silent.port()) + "/"})
        EXPECT_EQ(sinks::webhook_test_task(unreachable).error(), "Не достучались до адреса") << unreachable;
    const auto warned = testsupport::log_entries_starting("WARN вебхук: ");
    ASSERT_EQ(warned.size(), 3u);
    EXPECT_NE(warned.back().find("Timeout"), std::string::npos) << warned.back();
}

}  // namespace

namespace {

TEST(WebhookTrialTls, TrustsOnlyKnownCertificates) {
    testsupport::TempEnv env;
    HttpServer tls(HttpServer::Scheme::Https);
    tls.route("/hook", HttpReply::code(200));
    // A certificate nobody vouches for is a failed connection.
    EXPECT_EQ(sinks::webhook_test_task(tls.url("/hook")).error(), "Не достучались до адреса");
    EXPECT_EQ(tls.hits("/hook"), 0);
    net::set_ca_file_for_tests(tls.ca_file().string());
    EXPECT_EQ(sinks::webhook_test_task(tls.url("/hook")).value(), "Сценарий ответил 200 — связь есть");
    net::set_ca_file_for_tests("");
}

}  // namespace
