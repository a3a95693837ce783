/*
 * Runs webhook_test_task, a trial call that posts a fixed JSON document and answers with one
 * sentence, against local HTTP and HTTPS servers. An address passed in is used as it is; an empty
 * one means the address sealed in the config. The server's status decides between success and
 * error, while a failed connection gives one general text and leaves libcurl's reason in the log.
 * The timeout cap and the CA file are global settings, so they have to be put back after use.
 */
#include <gtest/gtest.h>

#include "config/config.h"
#include "config/key_protect.h"
#include "logs/log.h"
#include "net/http.h"
#include "sinks/webhook.h"
#include "support/http_server.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

using testsupport::HttpReply;
using testsupport::HttpServer;

// Compared byte for byte, so the keys must stay in the sorted order nlohmann::json writes. The \n
// pairs are JSON escapes inside a raw string, not line breaks.
constexpr const char* kTrialBody =
        R"({"duration_sec":0.0,"markdown":"# Проверка связи\n\nЭто пробный вызов из Velmora.",)"
        R"("speakers":["Спикер 1"],"test":true,"title":"Проверка связи","utterances":[{"end":1.0,)"
        R"("speaker":"Спикер 1","speaker_index":0,"start":0.0,"text":"Это пробный вызов из Velmora."}]})";

class WebhookTrial : public testsupport::TempEnvTest {
protected:
    void SetUp() override { env.set_env("DBUS_SESSION_BUS_ADDRESS", std::nullopt); }
    void TearDown() override { net::set_timeout_cap_for_tests(std::chrono::milliseconds(0)); }
    static void save_address(const std::string& address) {
        std::lock_guard lock(config::sealed_lock());
        ASSERT_TRUE(config::store_sealed(sinks::kWebhookAddress, address));
    }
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
        // The route is registered as /hook and still answers with a query attached; the target
        // check below shows that the query reached the server.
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

// A redirect is followed within the address's origin only; one that leads to
// another port, host or scheme is the answer, and nothing is sent there.
TEST_F(WebhookTrial, FollowsRedirectsOnlyWithinTheOrigin) {
    // A 302 after a POST is followed with GET, while 307 must repeat both the method and the body.
    // The first Location is relative, the second absolute, and both stay on this server.
    server.route("/hook", HttpReply::redirect("/result", 302));
    server.route("/result", HttpReply::ok("done"));
    EXPECT_EQ(sinks::webhook_test_task(server.url("/hook")).value(), "Сценарий ответил 200 — связь есть");
    EXPECT_EQ(server.requests().back().method, "GET");
    server.route("/keep", HttpReply::redirect(server.url("/kept"), 307));
    server.route("/kept", HttpReply::code(201));
    EXPECT_EQ(sinks::webhook_test_task(server.url("/keep")).value(), "Сценарий ответил 201 — связь есть");
    EXPECT_EQ(server.requests().back().method, "POST");
    EXPECT_EQ(server.requests().back().body, kTrialBody);

    HttpServer other;
    other.route("/x", HttpReply::ok("stolen"));
    HttpServer tls(HttpServer::Scheme::Https);
    // Without this the handshake would fail, and the https case would give the unreachable text
    // before a redirect was seen.
    net::set_ca_file_for_tests(tls.ca_file().string());
    tls.route("/down", HttpReply::redirect(server.url("/result"), 302));
    // An unfollowed redirect is reported as its own status. The localhost case keeps the port and
    // a path that works above, so the host as written decides, not the machine it leads to.
    const struct {
        std::string from;
        std::string to;
    } cases[] = {
            {server.url("/away"), other.url("/x")},                                                  // another port
            {server.url("/host"), "http://localhost:" + std::to_string(server.port()) + "/result"},  // another host
            {server.url("/file"), "file:///etc/passwd"},
            {server.url("/ftp"), "ftp://127.0.0.1/x"},
    };
    for (const auto& c : cases) {
        // Cuts the server's base off the full address to leave the route path, /away in the first
        // case.
        server.route(c.from.substr(server.base_url().size()), HttpReply::redirect(c.to, 307));
        EXPECT_EQ(sinks::webhook_test_task(c.from).error(), "Сервер ответил 307") << c.to;
    }
    // The first redirect already hit /result, so zero cannot be expected; a baseline taken here
    // isolates the https to http step.
    const int plain_results = server.hits("/result");
    EXPECT_EQ(sinks::webhook_test_task(tls.url("/down")).error(), "Сервер ответил 302");  // https to http
    net::set_ca_file_for_tests("");
    EXPECT_EQ(server.hits("/result"), plain_results);
    EXPECT_EQ(other.hits("/x"), 0);
    EXPECT_TRUE(testsupport::log_entries_starting("WARN вебхук: ").empty());

    // Within the origin the count stays bounded.
    server.route("/loop", HttpReply::redirect("/loop", 302));
    EXPECT_EQ(sinks::webhook_test_task(server.url("/loop")).error(), "Не достучались до адреса");
    // One original call plus ten followed redirects. The redirect after that ends in the
    // unreachable text, not in a status.
    EXPECT_EQ(server.hits("/loop"), 11);
}

TEST_F(WebhookTrial, AddressesThatAreRefusedOrUnreachable) {
    // The prefix is matched exactly, so capitals and a leading space fail. The empty string falls
    // back to the saved address, and none is saved here.
    for (const std::string bad : {"HTTP://127.0.0.1/", "ftp://127.0.0.1/", " http://127.0.0.1/", "", "127.0.0.1"})
        EXPECT_EQ(sinks::webhook_test_task(bad).error(), "Адрес должен начинаться с http:// или https://") << bad;
    EXPECT_TRUE(testsupport::log_entries_starting("WARN вебхук").empty());

    testsupport::SilentServer silent;
    net::set_timeout_cap_for_tests(std::chrono::milliseconds(300));
    // All three give the caller the same text; the reasons are told apart in the log, where they
    // follow the order of this loop.
    for (const std::string& unreachable :
         {std::string("http://"), "http://127.0.0.1:" + std::to_string(testsupport::closed_port()) + "/",
          "http://127.0.0.1:" + std::to_string(silent.port()) + "/"})
        EXPECT_EQ(sinks::webhook_test_task(unreachable).error(), "Не достучались до адреса") << unreachable;
    const auto warned = testsupport::log_entries_starting("WARN вебхук: ");
    EXPECT_EQ(warned, (std::vector<std::string>{"WARN вебхук: URL using bad/illegal format or missing URL",
                                                "WARN вебхук: Couldn't connect to server",
                                                "WARN вебхук: Timeout was reached"}));
}

TEST_F(WebhookTrial, WithoutAnAddressTheSavedOneIsTried) {
    server.route("/hook/SECRET-7f3a", HttpReply::code(202));
    save_address(server.url("/hook/SECRET-7f3a?key=k1"));
    // The path and query of an address may hold a key, so the config file must not show it in
    // plain text.
    EXPECT_EQ(testsupport::read_text(config::config_path()).find("SECRET"), std::string::npos);
    EXPECT_EQ(sinks::webhook_test_task("").value(), "Сценарий ответил 202 — связь есть");
    ASSERT_EQ(server.hits("/hook/SECRET-7f3a"), 1);
    EXPECT_EQ(server.requests().back().target, "/hook/SECRET-7f3a?key=k1");
    // A typed address is tried as it is, the saved one left alone.
    server.route("/typed", HttpReply::code(200));
    EXPECT_EQ(sinks::webhook_test_task(server.url("/typed")).value(), "Сценарий ответил 200 — связь есть");
    EXPECT_EQ(server.hits("/typed"), 1);

    save_address("");
    EXPECT_EQ(sinks::webhook_test_task("").error(), "Адрес должен начинаться с http:// или https://");
    // A sealed entry that cannot be read is an error of its own: the plain url beside it is not
    // used as a fallback, and the address is not treated as missing.
    testsupport::write_text(config::config_path(),
                            R"({"integrations":{"webhook":{"url_protected":"keychain:v1","url":"http://x/"}}})");
    EXPECT_EQ(sinks::webhook_test_task("").error(), config::kKeyUnreadable);
}

TEST_F(WebhookTrial, FailuresNeverLogTheAddress) {
    testsupport::SilentServer silent;
    net::set_timeout_cap_for_tests(std::chrono::milliseconds(300));
    server.route("/hook/SECRET-5", HttpReply::code(503));
    // The port differs from the server's, so this redirect is an answer and is not followed.
    // Following it would end in a refused connection and raise the warning count below.
    server.route(
            "/hook/SECRET-r",
            HttpReply::redirect("http://127.0.0.1:" + std::to_string(testsupport::closed_port()) + "/SECRET-next"));
    const std::string secret_path = "/hook/SECRET-9c1e?token=SECRET-tok";
    const std::string addresses[] = {
            server.url("/hook/SECRET-5"),
            server.url("/hook/SECRET-r"),
            "http://127.0.0.1:" + std::to_string(testsupport::closed_port()) + secret_path,
            "http://127.0.0.1:" + std::to_string(silent.port()) + secret_path,
            "http://SECRET-host.invalid" + secret_path,
            "https://127.0.0.1:" + std::to_string(server.port()) + secret_path,
    };
    for (const auto& address : addresses) {
        // Saved first, so that the empty call tries the same address as the typed one.
        save_address(address);
        EXPECT_FALSE(sinks::webhook_test_task(""));
        EXPECT_FALSE(sinks::webhook_test_task(address));
    }
    // Of the six addresses, the 503 and the redirect are answers and log no warning. The other
    // four fail without an HTTP answer, each tried twice: 4 x 2 = 8.
    EXPECT_EQ(testsupport::log_entries_starting("WARN вебхук: ").size(), 8u);
    const std::string log = testsupport::read_text(logs::log_path());
    for (const char* leak : {"SECRET", "/hook", "127.0.0.1"})
        EXPECT_EQ(log.find(leak), std::string::npos) << leak << " in\n" << log;
}

}  // namespace

namespace {

TEST(WebhookTrialTls, TrustsOnlyKnownCertificates) {
    testsupport::TempEnv env;
    HttpServer tls(HttpServer::Scheme::Https);
    tls.route("/hook", HttpReply::code(200));
    // A certificate nobody vouches for is a failed connection.
    EXPECT_EQ(sinks::webhook_test_task(tls.url("/hook")).error(), "Не достучались до адреса");
    // The handshake fails before a request is sent, so the route sees nothing.
    EXPECT_EQ(tls.hits("/hook"), 0);
    net::set_ca_file_for_tests(tls.ca_file().string());
    EXPECT_EQ(sinks::webhook_test_task(tls.url("/hook")).value(), "Сценарий ответил 200 — связь есть");
    net::set_ca_file_for_tests("");
}

}  // namespace
