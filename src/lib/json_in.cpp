#include "lib/json_in.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <simdjson.h>

#include "lib/excerpt.h"

namespace lib {
namespace {

// How many arrays and objects stand open at once at the deepest point, read
// without building anything.
int json_nesting(std::string_view text) {
    int open = 0;
    int deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++open);
        } else if (c == ']' || c == '}') {
            --open;
        }
    }
    return deepest;
}

}  // namespace

bool is_json_document(std::string_view text) {
    // simdjson reads the usual document many times faster than the library's
    // parser. What it refuses (an integer past 64 bits, a depth at the bound)
    // goes to the library's own check, the one parse_json stands on.
    simdjson::dom::parser parser;
    if (parser.allocate(text.size(), kJsonMaxDepth) == simdjson::SUCCESS &&
        parser.parse(text.data(), text.size(), true).error() == simdjson::SUCCESS)
        return true;
    return json_nesting(text) <= kJsonMaxDepth && nlohmann::json::accept(text);
}

lib::Result<nlohmann::json> parse_json(std::string_view text, const JsonEventCheck& check) {
    using Event = nlohmann::json::parse_event_t;
    const auto guard = [&check](int depth, Event event, nlohmann::json& parsed) {
        if ((event == Event::object_start || event == Event::array_start) && depth >= kJsonMaxDepth)
            throw std::length_error("вложенность JSON глубже " + std::to_string(kJsonMaxDepth) + " уровней");
        if (check) check(event, parsed);
        return true;
    };
    try {
        // The library's parser with a callback looks through the whole
        // enclosing array at the end of every object in it, so a long list of
        // objects (the lines of a long transcript) costs its square. A
        // document within the bound and without a caller's check needs none.
        if (!check && json_nesting(text) <= kJsonMaxDepth) return nlohmann::json::parse(text);
        return nlohmann::json::parse(text, guard);
    } catch (const std::exception& e) {
        return lib::fail(std::string(e.what()));
    }
}

std::string describe_json(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case nlohmann::json::value_t::string:
            // Outside input of any size: the value comes back cut short.
            return "string " + nlohmann::json(text::excerpt(value.get_ref<const std::string&>())).dump();
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string invalid_json_type(const nlohmann::json& found, std::string_view expected) {
    return "invalid type: " + describe_json(found) + ", expected " + std::string(expected);
}

std::string invalid_json_value(const nlohmann::json& found, std::string_view expected) {
    return "invalid value: " + describe_json(found) + ", expected " + std::string(expected);
}

}  // namespace lib
