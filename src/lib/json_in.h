#pragma once
// JSON that comes from outside the program (files on disk, pages, peers) is
// parsed here: a document nested deeper than kJsonMaxDepth is refused while
// it is read, because everything downstream (dump, copies, comparisons)
// recurses once per level and a hostile file would exhaust the stack or the
// memory. Every failure comes back as a text, whatever the library threw.
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace lib {

inline constexpr int kJsonMaxDepth = 128;

// A caller's own check of each parse event (a repeated key, say); it throws
// to refuse the document, and the exception's text becomes the error.
using JsonEventCheck = std::function<void(nlohmann::json::parse_event_t event, const nlohmann::json& parsed)>;

lib::Result<nlohmann::json> parse_json(std::string_view text, const JsonEventCheck& check = nullptr);

// Whether parse_json would take the text (UTF-8 throughout), checked without
// building anything.
bool is_json_document(std::string_view text);

// How a value that did not fit is named in reading errors ("integer `3`",
// "string \"a\"", "map"), and the two errors the readers give with it.
std::string describe_json(const nlohmann::json& value);
std::string invalid_json_type(const nlohmann::json& found, std::string_view expected);
std::string invalid_json_value(const nlohmann::json& found, std::string_view expected);

}  // namespace lib
