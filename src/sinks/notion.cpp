/*
 * Talks to the Notion API for the connection test and holds the pieces the page export shares with
 * it: the API root, the page id parser and the error text. The test reads the saved token,
 * extracts the page id from the link, requests that page and reports its title. Token and link are
 * checked before anything is sent. The API root can be overridden at run time, so reads and writes
 * of it go through one mutex.
 */
#include "sinks/notion.h"

#include <mutex>

#include "lib/json_in.h"
#include "lib/text.h"
#include "net/http.h"

namespace sinks {
namespace {

std::mutex g_base_lock;
std::optional<std::string> g_base_override;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string notion_api_base() {
    std::lock_guard lock(g_base_lock);
    // Returns a copy made under the lock, so a later override can't change a string already in
    // use.
    return g_base_override.value_or(kNotionApiBase);
}

void set_notion_api_base_for_tests(std::optional<std::string> base) {
    std::lock_guard lock(g_base_lock);
    g_base_override = std::move(base);
}

lib::Result<std::string> notion_token(const config::Config& settings) {
    return config::read_sealed(settings, kNotionToken);
}

// Filters the link down to hex digits and keeps the last 32, because letters of the page's name
// can be hex digits too: "My-Cafe-" before a 32-digit id adds "cafe", giving 36 digits, of which
// the first four are dropped.
lib::Result<std::string> parse_notion_page_id(std::string_view link) {
    std::string cleaned;
    for (const char c : text::trim(link))
        if (c != '-') cleaned += c;
    // Must come before the digit filter, which accepts lower-case letters only.
    cleaned = text::lower_ascii(cleaned);
    // The query is cut off because its own hex digits would otherwise end up in the last 32.
    if (const auto query = cleaned.find('?'); query != std::string::npos) cleaned.resize(query);
    std::string digits;
    for (const char c : cleaned)
        if (is_hex_digit(c)) digits += c;
    if (digits.size() < 32) return lib::fail("не понял ссылку на страницу Notion");
    const std::string id = digits.substr(digits.size() - 32);
    return id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" + id.substr(16, 4) + "-" +
           id.substr(20);
}

std::string notion_api_error(long status, const std::string& body) {
    std::string message;
    // An answer that isn't JSON becomes null, leaving the message empty but the status still
    // reported.
    const auto parsed = lib::parse_json(body).value_or(nullptr);
    if (parsed.is_object()) {
        const auto it = parsed.find("message");
        if (it != parsed.end() && it->is_string()) message = it->get<std::string>();
    }
    return "Notion API " + net::status_text(status) + ": " + message;
}

std::optional<std::string> notion_page_title(const nlohmann::json& properties) {
    // nlohmann::json keeps object members sorted by key.
    for (const auto& [name, property] : properties.items()) {
        (void)name;
        if (!property.is_object()) continue;
        const auto type = property.find("type");
        if (type == property.end() || !type->is_string() || type->get<std::string>() != "title") continue;
        std::string title;
        const auto pieces = property.find("title");
        if (pieces != property.end() && pieces->is_array()) {
            for (const auto& piece : *pieces) {
                if (!piece.is_object()) continue;
                const auto plain = piece.find("plain_text");
                if (plain != piece.end() && plain->is_string()) title += plain->get<std::string>();
            }
        }
        // A title property without text gives an empty string, which differs from nullopt,
        // returned when no property is of type title.
        return title;
    }
    return std::nullopt;
}

lib::Result<std::string> notion_test_task(const std::string& link) {
    const auto settings = config::load();
    auto token = notion_token(settings);
    if (!token) return lib::fail(token.error());
    if (token->empty()) return lib::fail("не задан Integration Secret");
    const auto page_id = parse_notion_page_id(link);
    if (!page_id) return lib::fail("не понял ссылку на страницу Notion");

    net::Request request;
    request.method = "GET";
    request.url = notion_api_base() + "/pages/" + *page_id;
    request.headers = {{"Authorization", "Bearer " + *token}, {"Notion-Version", kNotionVersion}};
    request.timeout = kNotionTimeout;
    const auto response = net::send(request);
    if (!response) return lib::fail(response.error());
    if (response->status < 200 || response->status > 299)
        return lib::fail(notion_api_error(response->status, response->body));
    const auto parsed = lib::parse_json(response->body);
    if (!parsed) return lib::fail(parsed.error());
    const auto& page = *parsed;
    std::string title;
    if (page.is_object()) {
        const auto properties = page.find("properties");
        if (properties != page.end() && properties->is_object())
            title = notion_page_title(*properties).value_or(std::string());
    }
    // A page without a readable title still proves that the token and the link work, so this
    // counts as success.
    if (title.empty()) return std::string("страница найдена");
    return title;
}

}  // namespace sinks
