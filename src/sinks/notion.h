#pragma once
// Publishing a transcript as a Notion page, and checking the integration
// before relying on it. Every request carries the saved token as a bearer and
// the API version "2022-06-28"; none follows a redirect.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "lib/result.h"
#include "config/sealed_setting.h"

namespace transcript {
struct Utterance;
}

namespace sinks {

inline constexpr const char* kNotionVersion = "2022-06-28";
inline constexpr const char* kNotionApiBase = "https://api.notion.com/v1";
inline constexpr auto kNotionTimeout = std::chrono::seconds(30);

// The integration token: "integrations.notion.token_protected" (with
// "token_scope"), or the older plain "token".
inline constexpr config::SealedSetting kNotionToken{"integrations.notion", "token", "notion", true};

// The saved integration token: the protected one when set, else the older
// plain one; empty when none is saved. The error is the unprotect error.
lib::Result<std::string> notion_token(const config::Config& settings);

// The page id (lower-case, dashed 8-4-4-4-12) in a pasted link or bare id.
lib::Result<std::string> parse_notion_page_id(std::string_view link);

// The page content: a duration callout, then one paragraph per line.
std::vector<nlohmann::json> notion_blocks(const std::vector<transcript::Utterance>& lines,
                                          const std::vector<std::string>& names, float duration);

// Creates the page under `page_link`, then appends the blocks the creation
// could not carry, 90 at a time. The page's address (empty when Notion sent none).
lib::Result<std::string> notion_export(const std::string& token, const std::string& page_link, const std::string& title,
                                       const std::vector<transcript::Utterance>& lines,
                                       const std::vector<std::string>& names, float duration);

// The title of a page from its "properties": the first title-typed property
// in key order, its pieces' plain texts joined; nothing when there is none.
std::optional<std::string> notion_page_title(const nlohmann::json& properties);

// The connection test: the saved token against `link`; the page's title or
// "страница найдена".
lib::Result<std::string> notion_test_task(const std::string& link);

// "Notion API 404 Not Found: message" from a failed answer.
std::string notion_api_error(long status, const std::string& body);

// The API root ("https://api.notion.com/v1"); tests point it at a loopback server.
std::string notion_api_base();
void set_notion_api_base_for_tests(std::optional<std::string> base);

}  // namespace sinks
