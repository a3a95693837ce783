/*
 * Builds a transcript's Notion blocks and publishes them as a new page under a given parent. The
 * creating POST carries the first batch of blocks, and PATCH requests then append the rest in
 * order, using the page id from the creation's reply. Requests run one after another on the
 * calling thread with pauses between the appends, so a long transcript blocks the caller for a
 * while. Once the page is created, a later failure leaves it in place with the text sent so far.
 */
#include <algorithm>
#include <chrono>
#include <thread>

#include "lib/text.h"
#include "lib/json_in.h"
#include "net/http.h"
#include "sinks/notion.h"
#include "transcript/markdown.h"
#include "transcript/utterance.h"

namespace sinks {
namespace {

// Applies to the creating request and to each append alike.
constexpr std::size_t kBlocksPerRequest = 90;
// Longer text of a line is cut to this length, not spread over further items.
constexpr std::size_t kMaxTextChars = 1900;
constexpr auto kAppendPause = std::chrono::milliseconds(350);

nlohmann::json rich_text_item(const std::string& content) {
    return {{"type", "text"}, {"text", {{"content", content}}}};
}

// A speaker index may lie beyond the given names; such a speaker gets the default label.
std::string speaker_name(std::size_t index, const std::vector<std::string>& names) {
    return index < names.size() ? names[index] : transcript::default_speaker_label(index);
}

net::Request notion_request(const std::string& method, const std::string& path, const std::string& token,
                            const nlohmann::json& body) {
    net::Request request;
    request.method = method;
    request.url = notion_api_base() + path;
    request.headers = {{"Authorization", "Bearer " + token},
                       {"Notion-Version", kNotionVersion},
                       {"Content-Type", "application/json"}};
    // With the replace handler, invalid UTF-8 in a name or a line becomes U+FFFD instead of making
    // dump throw.
    request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    request.timeout = kNotionTimeout;
    return request;
}

}  // namespace

// The result always holds at least the callout, so block 0 is the duration and line n is block n +
// 1.
std::vector<nlohmann::json> notion_blocks(const std::vector<transcript::Utterance>& lines,
                                          const std::vector<std::string>& names, float duration) {
    std::vector<nlohmann::json> blocks;
    blocks.reserve(lines.size() + 1);
    blocks.push_back({{"object", "block"},
                      {"type", "callout"},
                      {"callout",
                       {{"icon", {{"type", "emoji"}, {"emoji", "\U0001F399\uFE0F"}}},
                        {"rich_text", {rich_text_item("Длительность " + transcript::time_text(duration))}}}}});
    for (const auto& line : lines) {
        auto stamp = rich_text_item("[" + transcript::time_text(line.start) + "] ");
        stamp["annotations"] = {{"code", true}, {"color", "gray"}};
        // The pieces are shown in this order: time stamp, speaker if known, text. Each is a
        // separate item because annotations apply to a whole item.
        nlohmann::json rich = nlohmann::json::array({stamp});
        if (line.speaker) {
            auto who = rich_text_item(speaker_name(*line.speaker, names) + ": ");
            who["annotations"] = {{"bold", true}};
            rich.push_back(who);
        }
        rich.push_back(rich_text_item(text::first_chars(line.text, kMaxTextChars)));
        blocks.push_back({{"object", "block"}, {"type", "paragraph"}, {"paragraph", {{"rich_text", rich}}}});
    }
    return blocks;
}

lib::Result<std::string> notion_export(const std::string& token, const std::string& page_link, const std::string& title,
                                       const std::vector<transcript::Utterance>& lines,
                                       const std::vector<std::string>& names, float duration) {
    const auto page_id = parse_notion_page_id(page_link);
    if (!page_id) return lib::fail(page_id.error());
    const auto blocks = notion_blocks(lines, names, duration);
    // At least 1, as the callout is always there, and the whole page when 90 blocks or fewer
    // suffice.
    const std::size_t first = std::min(kBlocksPerRequest, blocks.size());

    const nlohmann::json page = {
            {"parent", {{"page_id", *page_id}}},
            {"properties", {{"title", {{"title", {{{"text", {{"content", title}}}}}}}}}},
            {"children", std::vector<nlohmann::json>(blocks.begin(), blocks.begin() + first)},
    };
    // Not repeated on failure: a second POST could create a second page.
    const auto created = net::send(notion_request("POST", "/pages", token, page));
    if (!created) return lib::fail(created.error());
    if (created->status < 200 || created->status > 299)
        return lib::fail(notion_api_error(created->status, created->body));
    const auto parsed = lib::parse_json(created->body);
    if (!parsed) return lib::fail(parsed.error());
    const auto& reply = *parsed;
    std::string id, address;
    if (reply.is_object()) {
        // Fields are taken only when they are strings; the id addresses the appends below, while
        // the address is merely returned and may stay empty.
        if (const auto it = reply.find("id"); it != reply.end() && it->is_string()) id = it->get<std::string>();
        if (const auto it = reply.find("url"); it != reply.end() && it->is_string()) address = it->get<std::string>();
    }

    const std::size_t rest = blocks.size() - first;
    // Rounds up. For 200 lines there are 201 blocks: 90 go with the page, 111 remain, and (111 +
    // 89) / 90 gives 2 parts, covering blocks 90 to 179 and 180 to 200. With nothing left it gives
    // 0, and the loop is skipped.
    const std::size_t parts = (rest + kBlocksPerRequest - 1) / kBlocksPerRequest;
    for (std::size_t k = 0; k < parts; ++k) {
        // Spaces the appends apart; the first one follows the creation without a wait.
        if (k > 0) std::this_thread::sleep_for(kAppendPause);
        const auto from = blocks.begin() + static_cast<std::ptrdiff_t>(first + k * kBlocksPerRequest);
        // The last part is usually shorter, so its end is clamped to the block count.
        const auto to = blocks.begin() +
                        static_cast<std::ptrdiff_t>(std::min(blocks.size(), first + (k + 1) * kBlocksPerRequest));
        const nlohmann::json body = {{"children", std::vector<nlohmann::json>(from, to)}};
        const auto appended = net::send(notion_request("PATCH", "/blocks/" + id + "/children", token, body));
        if (!appended) return lib::fail(appended.error());
        // Stops at the first refused part, so the page never has a gap in the middle. The message
        // counts appended parts only: k is the number already accepted, not including the batch
        // sent with the page.
        if (appended->status < 200 || appended->status > 299)
            return lib::fail("страница создана, но текст ушёл не полностью (" + std::to_string(k) + " из " +
                             std::to_string(parts) + " частей, Notion API " + net::status_text(appended->status) + ")");
    }
    return address;
}

}  // namespace sinks
