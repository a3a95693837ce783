/*
 * Checks sinks::notion_export against a local HTTP server: how a transcript is split into
 * requests, what the page body looks like and which error each failure gives. The export creates a
 * page under the linked one, then appends the remaining blocks to the new page. The API address
 * and the timeout cap are process-wide settings, so the fixture sets the address before each test
 * and resets both afterwards. Tests set up the server's replies first, export, then inspect the
 * requests it recorded.
 */
#include <gtest/gtest.h>

#include "net/http.h"
#include "sinks/notion.h"
#include "support/http_server.h"
#include "support/temp_env.h"
#include "transcript/utterance.h"

namespace {

using testsupport::HttpReply;
using testsupport::HttpServer;
using transcript::Utterance;

// The 32 hex digits that end the link are the page's id; the API gets them as kPageId, grouped
// 8-4-4-4-12.
constexpr const char* kLink = "https://www.notion.so/Calls-0123abcd456789ef0123456789abcdef";
constexpr const char* kPageId = "0123abcd-4567-89ef-0123-456789abcdef";
// The id the server gives to the created page. Appends must go to this one, not to the page of the
// link.
constexpr const char* kNewPage = "ffff0000-1111-2222-3333-444455556666";
const std::string kAppendPath = std::string("/v1/blocks/") + kNewPage + "/children";

std::vector<Utterance> lines(std::size_t n) {
    std::vector<Utterance> out;
    // Lines start one second apart, last half a second and alternate between speakers 0 and 1.
    for (std::size_t i = 0; i < n; ++i)
        out.push_back({static_cast<float>(i), static_cast<float>(i) + 0.5f, i % 2, "строка " + std::to_string(i)});
    return out;
}

class NotionExport : public testsupport::TempEnvTest {
protected:
    void SetUp() override { sinks::set_notion_api_base_for_tests(server.url("/v1")); }
    void TearDown() override {
        sinks::set_notion_api_base_for_tests(std::nullopt);
        // Undoes the cap of the silent-server case, even when a failed assertion has ended that
        // test early.
        net::set_timeout_cap_for_tests(std::chrono::milliseconds(0));
    }
    // The reply to a successful creation. The extra text is spliced in after the id, so a test can
    // leave out the address.
    static HttpReply created(const std::string& extra = R"(, "url": "https://www.notion.so/new")") {
        return HttpReply::ok(std::string(R"({"object": "page", "id": ")") + kNewPage + "\"" + extra + "}");
    }
    // Blocks carried by each request, in order.
    static std::vector<std::size_t> carried(const HttpServer& by) {
        std::vector<std::size_t> out;
        // Creation and append requests both keep their blocks under "children", so one count
        // serves for both.
        for (const auto& seen : by.requests()) out.push_back(nlohmann::json::parse(seen.body)["children"].size());
        return out;
    }
    HttpServer server;
};

TEST_F(NotionExport, SplitsThePageIntoRequestsOfNinetyBlocks) {
    // The callout with the duration is a block too, so 89 lines still fit one request of 90, while
    // 90 lines need a second for the last block. 270 lines make 271 blocks: 90, 90, 90 and 1. The
    // parts in the error count appends only: of those three the last is refused, hence 2 of 3.
    const struct {
        std::size_t lines;
        std::vector<HttpReply> appends;
        std::vector<std::size_t> carried;
        std::string error;  // empty: success with the page's address
    } cases[] = {
            {1, {}, {2}, ""},
            {89, {}, {90}, ""},
            {90, {HttpReply::ok("{}")}, {90, 1}, ""},
            {270,
             {HttpReply::ok("{}"), HttpReply::ok("{}"), HttpReply::code(429, R"({"message": "slow"})")},
             {90, 90, 90, 1},
             "страница создана, но текст ушёл не полностью (2 из 3 частей, Notion API 429 Too Many Requests)"},
            {100,
             {HttpReply::code(502, "")},
             {90, 11},
             "страница создана, но текст ушёл не полностью (0 из 1 частей, Notion API 502 Bad Gateway)"},
    };
    for (const auto& c : cases) {
        // A server of its own per case, so the requests counted are this case's.
        HttpServer notion;
        sinks::set_notion_api_base_for_tests(notion.url("/v1"));
        notion.route("/v1/pages", created());
        // Append replies are served in the order listed. A refused append is not sent again, as
        // the request counts below would show.
        if (!c.appends.empty()) notion.route(kAppendPath, c.appends);
        const auto start = std::chrono::steady_clock::now();
        const auto out = sinks::notion_export("secret_tok", kLink, "Встреча", lines(c.lines), {"Анна", "Борис"}, 61.f);
        const auto took = std::chrono::steady_clock::now() - start;
        if (c.error.empty()) {
            ASSERT_TRUE(out) << c.lines << ": " << out.error();
            EXPECT_EQ(*out, "https://www.notion.so/new");
        } else {
            EXPECT_EQ(out.error(), c.error);
        }
        EXPECT_EQ(carried(notion), c.carried) << c.lines;
        // 350 ms before every append but the first.
        const auto appends = c.carried.size() - 1;
        // Three appends mean two pauses, at least 700 ms. Only a lower bound is checked, so a slow
        // machine cannot fail the test.
        if (appends > 1) {
            EXPECT_GE(took, std::chrono::milliseconds(350 * (appends - 1)));
        }
        for (const auto& seen : notion.requests()) {
            // The page is created with POST; blocks are added to it with PATCH.
            EXPECT_EQ(seen.method, seen.target == "/v1/pages" ? "POST" : "PATCH");
            EXPECT_EQ(seen.headers.at("authorization"), "Bearer secret_tok");
            EXPECT_EQ(seen.headers.at("notion-version"), "2022-06-28");
            EXPECT_EQ(seen.headers.at("content-type"), "application/json");
        }
    }
}

TEST_F(NotionExport, PageBodyForOneLine) {
    server.route("/v1/pages", created());
    std::string long_text;
    for (int i = 0; i < 2500; ++i) long_text += "я";
    // Times are cut to whole seconds: 3725.9 becomes 01:02:05 and 59.9 becomes 00:59, while a
    // negative start shows as 00:00. Speaker index 4 has no name among the two given and is called
    // by number, 5. A line without a speaker gets no label, and an empty name leaves just the
    // colon.
    const std::vector<Utterance> one = {
            {3725.9f, 3727.f, 4, long_text}, {59.9f, 61.f, std::nullopt, "без спикера"}, {-3.f, 0.f, 1, "пустое имя"}};
    ASSERT_TRUE(sinks::notion_export("tok", kLink, "Встреча", one, {"Анна", ""}, 59.9f));
    const auto body = nlohmann::json::parse(server.requests().at(0).body);
    const auto stamp = [](const std::string& t) {
        return nlohmann::json{
                {"type", "text"}, {"text", {{"content", t}}}, {"annotations", {{"code", true}, {"color", "gray"}}}};
    };
    const auto who = [](const std::string& t) {
        return nlohmann::json{{"type", "text"}, {"text", {{"content", t}}}, {"annotations", {{"bold", true}}}};
    };
    const auto plain = [](const std::string& t) {
        return nlohmann::json{{"type", "text"}, {"text", {{"content", t}}}};
    };
    const auto paragraph = [](nlohmann::json rich) {
        return nlohmann::json{{"object", "block"}, {"type", "paragraph"}, {"paragraph", {{"rich_text", rich}}}};
    };
    std::string cut;
    // The text is cut at 1900 characters, not bytes; at two bytes per letter that is the 3800
    // checked at the end.
    for (int i = 0; i < 1900; ++i) cut += "я";
    const nlohmann::json expected = {
            {"parent", {{"page_id", kPageId}}},
            {"properties", {{"title", {{"title", {{{"text", {{"content", "Встреча"}}}}}}}}}},
            {"children",
             {{{"object", "block"},
               {"type", "callout"},
               {"callout",
                {{"icon", {{"type", "emoji"}, {"emoji", "\U0001F399\uFE0F"}}},
                 {"rich_text", {plain("Длительность 00:59")}}}}},
              paragraph({stamp("[01:02:05] "), who("Спикер 5: "), plain(cut)}),
              paragraph({stamp("[00:59] "), plain("без спикера")}),
              paragraph({stamp("[00:00] "), who(": "), plain("пустое имя")})}},
    };
    // Comparing the whole body also catches a key too many, such as annotations on plain text.
    EXPECT_EQ(body, expected);
    EXPECT_EQ(body["children"][1]["paragraph"]["rich_text"][2]["text"]["content"].get<std::string>().size(), 3800u);
}

TEST_F(NotionExport, FailuresOfThePageCreation) {
    // The server's message is added only when the reply is JSON with a string under "message". For
    // other replies the error ends after the colon and blank.
    const struct {
        HttpReply reply;
        std::string error;
    } cases[] = {
            {HttpReply::code(400, R"({"object": "error"})"), "Notion API 400 Bad Request: "},
            {HttpReply::code(401, R"({"message": "API token is invalid."})"),
             "Notion API 401 Unauthorized: API token is invalid."},
            {HttpReply::code(404, R"({"message": "Could not find page with ID"})"),
             "Notion API 404 Not Found: Could not find page with ID"},
            {HttpReply::code(429, "Too many"), "Notion API 429 Too Many Requests: "},
            {HttpReply::code(503, R"({"message": ["x"]})"), "Notion API 503 Service Unavailable: "},
    };
    for (const auto& c : cases) {
        server.route("/v1/pages", c.reply);
        // 200 lines would need two appends after the creation, so the zero hits checked below show
        // that a failed creation stops the export.
        EXPECT_EQ(sinks::notion_export("tok", kLink, "t", lines(200), {}, 1.f).error(), c.error);
    }
    EXPECT_EQ(server.hits(kAppendPath), 0);

    // A reply that is not JSON: the reader's error, and nothing appended.
    server.route("/v1/pages", HttpReply::ok("<html>"));
    EXPECT_FALSE(sinks::notion_export("tok", kLink, "t", lines(200), {}, 1.f));
    EXPECT_EQ(server.hits(kAppendPath), 0);
    // A reply without an address still counts.
    server.route("/v1/pages", created(""));
    // The page exists by then, so a missing address gives an empty result and not an error.
    EXPECT_EQ(sinks::notion_export("tok", kLink, "t", lines(1), {}, 1.f).value(), "");
    // A link without an id sends nothing.
    const auto before = server.requests().size();
    EXPECT_EQ(sinks::notion_export("tok", "https://www.notion.so/", "t", lines(1), {}, 1.f).error(),
              "не понял ссылку на страницу Notion");
    // The link is rejected before anything is sent, so the request count stays as it was.
    EXPECT_EQ(server.requests().size(), before);

    testsupport::SilentServer silent;
    // Keeps the wait for a server that does not answer to 300 ms. It is set only now, so the
    // earlier cases ran without this cap.
    net::set_timeout_cap_for_tests(std::chrono::milliseconds(300));
    sinks::set_notion_api_base_for_tests("http://127.0.0.1:" + std::to_string(silent.port()) + "/v1");
    const auto timed_out = sinks::notion_export("tok", kLink, "t", lines(1), {}, 1.f);
    ASSERT_FALSE(timed_out);
    EXPECT_NE(timed_out.error().find("Timeout"), std::string::npos) << timed_out.error();
}

}  // namespace
