/*
 * Pins down what webhook_post sends and returns: a transcript goes in, a JSON document is posted
 * to a local server, and the HTTP status or an error text comes back. The first test compares the
 * body byte for byte, the second feeds in values JSON cannot hold, and the third uses addresses
 * that fail before or during the connection. The timeout cap is set through a global call, so the
 * fixture resets it after each test.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "net/http.h"
#include "sinks/webhook.h"
#include "support/http_server.h"
#include "support/temp_env.h"
#include "transcript/markdown.h"
#include "transcript/utterance.h"

namespace {

using testsupport::HttpReply;
using testsupport::HttpServer;
using transcript::Utterance;

class WebhookPost : public testsupport::TempEnvTest {
protected:
    void TearDown() override { net::set_timeout_cap_for_tests(std::chrono::milliseconds(0)); }
    HttpServer server;
};

TEST_F(WebhookPost, PostsTheTranscriptAndReportsTheStatus) {
    // Three kinds of speaker: index 0 is named "Анна", no index gives null, and 3 lies past the
    // two names, so it becomes "Спикер 4", the index plus one.
    const std::vector<Utterance> lines = {
            {0.f, 12.5f, 0, "Привет"}, {12.5f, 20.f, std::nullopt, "шум"}, {20.f, 21.f, 3, "Кто здесь?"}};
    // 299 and 300 mark the edge: a 2xx status is returned as a number, the others become an error
    // that quotes the status.
    const struct {
        HttpReply reply;
        bool ok;
        std::string text;
    } cases[] = {
            {HttpReply::ok("ignored"), true, "200"},
            {HttpReply::code(204), true, "204"},
            {HttpReply::code(299), true, "299"},
            {HttpReply::code(300), false, "сервер ответил 300"},
            {HttpReply::code(401), false, "сервер ответил 401"},
            {HttpReply::code(404), false, "сервер ответил 404"},
            {HttpReply::code(429), false, "сервер ответил 429"},
            {HttpReply::code(500), false, "сервер ответил 500"},
    };
    for (const auto& c : cases) {
        server.route("/hook", c.reply);
        const auto out =
                sinks::webhook_post(server.url("/hook"), "Звонок", "/home/u/Звонок.mp4", lines, {"Анна", ""}, 21.f);
        ASSERT_EQ(out.ok(), c.ok) << c.text;
        EXPECT_EQ(c.ok ? std::to_string(*out) : out.error(), c.text);
    }
    // Rendered from the same arguments, so this checks that the Markdown is embedded whole, not
    // how it looks.
    const std::string markdown = transcript::render_markdown(lines, {"Анна", ""}, "Звонок", 21.f);
    // Keys stand in alphabetical order because nlohmann::json sorts them. The times are exact in a
    // float, so 12.5 is written without a rounding tail.
    const std::string expected =
            R"({"duration_sec":21.0,"markdown":)" + nlohmann::json(markdown).dump() +
            R"(,"source_path":"/home/u/Звонок.mp4","speakers":["Анна",""],"title":"Звонок","utterances":[)"
            R"({"end":12.5,"speaker":"Анна","speaker_index":0,"start":0.0,"text":"Привет"},)"
            R"({"end":20.0,"speaker":null,"speaker_index":null,"start":12.5,"text":"шум"},)"
            R"({"end":21.0,"speaker":"Спикер 4","speaker_index":3,"start":20.0,"text":"Кто здесь?"}]})";
    for (const auto& seen : server.requests()) {
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.body, expected);
        EXPECT_EQ(seen.headers.at("content-type"), "application/json");
        EXPECT_EQ(seen.headers.at("user-agent"), "Velmora/3.8.0");
        EXPECT_EQ(seen.headers.count("authorization"), 0u);
    }
}

TEST_F(WebhookPost, OddValuesInTheDocument) {
    server.route("/hook", HttpReply::code(200));
    // JSON has no NaN or infinity; nlohmann::json writes both as null, which the checks below
    // expect for the three times.
    const std::vector<Utterance> lines = {{std::nanf(""), INFINITY, 0, "x"}};
    ASSERT_TRUE(sinks::webhook_post(server.url("/hook"), "t", std::string("/tmp/\xff.wav"), lines, {}, NAN));
    const auto body = nlohmann::json::parse(server.requests().back().body);
    EXPECT_EQ(body["duration_sec"], nullptr);
    EXPECT_EQ(body["utterances"][0]["start"], nullptr);
    EXPECT_EQ(body["utterances"][0]["end"], nullptr);
    EXPECT_EQ(body["utterances"][0]["speaker"], "Спикер 1");
    // The label "Спикер 1" is made for the utterance alone; the speakers list stays an empty
    // array, not null.
    EXPECT_EQ(body["speakers"], nlohmann::json::array());
    // The byte 0xFF cannot occur in UTF-8, and nlohmann::json throws on it by default when
    // dumping. Here it arrives as U+FFFD, the three bytes EF BF BD, and the post goes through.
    EXPECT_EQ(body["source_path"], "/tmp/\xEF\xBF\xBD.wav");
}

TEST_F(WebhookPost, RefusedAndUnreachableAddresses) {
    const std::vector<Utterance> lines = {{0.f, 1.f, std::nullopt, "x"}};
    EXPECT_EQ(sinks::webhook_post("HTTP://127.0.0.1/", "t", "/a", lines, {}, 1.f).error(),
              "Адрес должен начинаться с http:// или https://");
    net::set_timeout_cap_for_tests(std::chrono::milliseconds(300));
    testsupport::SilentServer silent;
    // The texts go to the job's log lines: libcurl's bare words, no host, port or path.
    const struct {
        std::string address;
        std::string error;
    } cases[] = {
            {"http://127.0.0.1:" + std::to_string(silent.port()) + "/hook/SECRET", "Timeout was reached"},
            {"http://127.0.0.1:" + std::to_string(testsupport::closed_port()) + "/hook/SECRET",
             "Couldn't connect to server"},
            {"http://", "URL using bad/illegal format or missing URL"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sinks::webhook_post(c.address, "t", "/a", lines, {}, 1.f).error(), c.error) << c.address;
}

}  // namespace
