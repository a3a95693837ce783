/*
 * Checks the Notion page lookup, from a pasted link to the resulting text, against a local HTTP
 * server. Two plain tests cover the pieces: link to page id, and page properties to title. The
 * fixture tests run notion_test_task whole: it reads the sealed token, parses the link, sends a
 * GET and turns the reply into a title or an error. The API base and the timeout cap live outside
 * the fixture, so TearDown has to put both back.
 */
#include <gtest/gtest.h>

#include "net/http.h"
#include "sinks/notion.h"
#include "support/http_server.h"
#include "support/temp_env.h"

namespace {

using testsupport::HttpReply;
using testsupport::HttpServer;

// Dashed lower-case form, grouped 8-4-4-4-12, that the parser returns whatever the case or dashes
// of its input.
constexpr const char* kCheckedPageId = "0123abcd-4567-89ef-0123-456789abcdef";

// The last 32 digits are taken because page names hold hex letters too: the e and a of "team" come
// before the id and drop off. In the fragment case 32 digits plus ffff make 36, so the leading
// 0123 falls out and the id starts at abcd.
TEST(NotionPageId, TakesTheLast32HexDigitsBeforeAQuery) {
    const struct {
        std::string link;
        std::string id;
    } cases[] = {
            {"0123ABCD456789EF0123456789abcdef", kCheckedPageId},
            {"  0123abcd-4567-89ef-0123-456789abcdef\n", kCheckedPageId},
            {"https://www.notion.so/team/Meeting-notes-0123abcd456789ef0123456789abcdef", kCheckedPageId},
            {"https://www.notion.so/Notes-0123abcd456789ef0123456789abcdef?v=ffffffffffffffffffffffffffffffff",
             kCheckedPageId},
            // A fragment is not cut: its digits count.
            {"https://notion.so/0123abcd456789ef0123456789abcdef#ffff", "abcd4567-89ef-0123-4567-89abcdefffff"},
    };
    for (const auto& c : cases) EXPECT_EQ(sinks::parse_notion_page_id(c.link).value(), c.id) << c.link;
    // One digit short is refused, not padded. In the last string the cut at the question mark
    // leaves just ffff, although a full id follows it.
    for (const std::string bad : {"", "https://www.notion.so/Notes", "0123abcd456789ef0123456789abcde",
                                  "ffff?0123abcd456789ef0123456789abcdef"})
        EXPECT_EQ(sinks::parse_notion_page_id(bad).error(), "не понял ссылку на страницу Notion") << bad;
}

// nlohmann::json keeps object keys sorted, so b is met before c whatever the source order. Within
// b the string pieces are joined, "Пла" and "н" giving "План", and items without a plain_text
// string are skipped.
TEST(NotionPageTitle, FirstTitlePropertyInKeyOrder) {
    const auto props = nlohmann::json::parse(R"({
        "b": {"type": "title", "title": [{"plain_text": "Пла"}, {"text": "x"}, 5, {"plain_text": 7}, {"plain_text": "н"}]},
        "a": {"type": "rich_text"},
        "c": {"type": "title", "title": [{"plain_text": "другой"}]},
        "0": "not an object"})");
    EXPECT_EQ(sinks::notion_page_title(props), "План");
    // A title property whose value is not an array still counts as found and gives an empty
    // string; nullopt is kept for properties with no title at all.
    EXPECT_EQ(sinks::notion_page_title(nlohmann::json::parse(R"({"t": {"type": "title", "title": "x"}})")), "");
    EXPECT_EQ(sinks::notion_page_title(nlohmann::json::parse(R"({"t": {"type": "text"}})")), std::nullopt);
}

class NotionConnectionTest : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        env.set_env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        sinks::set_notion_api_base_for_tests(server.url("/v1"));
    }
    void TearDown() override {
        sinks::set_notion_api_base_for_tests(std::nullopt);
        net::set_timeout_cap_for_tests(std::chrono::milliseconds(0));
    }
    // The sealed lock is held across store_sealed. A failed ASSERT_TRUE returns from this helper
    // alone, so the calling test still runs on.
    void save_token(const std::string& token) {
        std::lock_guard lock(config::sealed_lock());
        ASSERT_TRUE(config::store_sealed(sinks::kNotionToken, token));
    }
    HttpServer server;
};

TEST_F(NotionConnectionTest, AnswersAsNotionReplies) {
    save_token("secret_tok");
    const std::string path = std::string("/v1/pages/") + kCheckedPageId;
    // A 200 reply with no usable title still shows that the page is reachable, so it gets a fixed
    // phrase. For an error the API's message is added if it is a string; otherwise nothing follows
    // the colon.
    const struct {
        HttpReply reply;
        bool ok;
        std::string text;
    } cases[] = {
            {HttpReply::ok(R"({"properties": {"Name": {"type": "title", "title": [{"plain_text": "Планёрка"}]}}})"),
             true, "Планёрка"},
            {HttpReply::ok(R"({"properties": {"Name": {"type": "title", "title": []}}})"), true, "страница найдена"},
            {HttpReply::ok(R"({"object": "page"})"), true, "страница найдена"},
            {HttpReply::ok("[1, 2]"), true, "страница найдена"},
            {HttpReply::code(401, R"({"message": "API token is invalid."})"), false,
             "Notion API 401 Unauthorized: API token is invalid."},
            {HttpReply::code(404, R"({"object": "error", "message": "Could not find page"})"), false,
             "Notion API 404 Not Found: Could not find page"},
            {HttpReply::code(429, "slow down"), false, "Notion API 429 Too Many Requests: "},
            {HttpReply::code(502, R"({"message": 5})"), false, "Notion API 502 Bad Gateway: "},
            {HttpReply::code(599, ""), false, "Notion API 599 <unknown status code>: "},
    };
    for (const auto& c : cases) {
        server.route(path, c.reply);
        const auto out = sinks::notion_test_task("https://www.notion.so/Plan-0123abcd456789ef0123456789abcdef?v=1");
        ASSERT_EQ(out.ok(), c.ok) << c.text;
        EXPECT_EQ(c.ok ? *out : out.error(), c.text);
    }
    // The link carried a page name and ?v=1, yet the target is just the dashed id: the path is
    // built from the parsed id, not copied from the link.
    for (const auto& seen : server.requests()) {
        EXPECT_EQ(seen.method, "GET");
        EXPECT_EQ(seen.target, path);
        EXPECT_EQ(seen.headers.at("authorization"), "Bearer secret_tok");
        EXPECT_EQ(seen.headers.at("notion-version"), "2022-06-28");
        EXPECT_EQ(seen.body, "");
    }
}

TEST_F(NotionConnectionTest, RefusesBeforeSendingAnything) {
    // No token: that comes first, even with a link that does not parse.
    EXPECT_EQ(sinks::notion_test_task("no link").error(), "не задан Integration Secret");
    save_token("secret_tok");
    EXPECT_EQ(sinks::notion_test_task("no link").error(), "не понял ссылку на страницу Notion");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(NotionConnectionTest, TransportFailuresAndReplyThatIsNotJson) {
    save_token("secret_tok");
    server.route(std::string("/v1/pages/") + kCheckedPageId, HttpReply::ok("<html>"));
    const auto garbled = sinks::notion_test_task(kCheckedPageId);
    ASSERT_FALSE(garbled);
    // Unlike [1, 2], which is valid JSON and passes, this body cannot be parsed; reading stops at
    // its first character, hence byte 1.
    EXPECT_NE(garbled.error().find("неверное значение, байт 1"), std::string::npos) << garbled.error();

    testsupport::SilentServer silent;
    // The silent server gives no reply, so without the cap this call would last as long as the
    // client's own limit.
    net::set_timeout_cap_for_tests(std::chrono::milliseconds(300));
    sinks::set_notion_api_base_for_tests("http://127.0.0.1:" + std::to_string(silent.port()) + "/v1");
    const auto timed_out = sinks::notion_test_task(kCheckedPageId);
    ASSERT_FALSE(timed_out);
    EXPECT_NE(timed_out.error().find("Timeout"), std::string::npos) << timed_out.error();

    sinks::set_notion_api_base_for_tests("http://127.0.0.1:" + std::to_string(testsupport::closed_port()) + "/v1");
    EXPECT_FALSE(sinks::notion_test_task(kCheckedPageId));
}

}  // namespace
