#include "lib/json_in.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <simdjson.h>

#include "lib/excerpt.h"
#include "lib/text.h"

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

// What the library's parser found wrong, in our words; its own text is
// English and quotes the raw bytes, which would spoil the log's UTF-8.
std::string parse_fault(std::string_view library_text) {
    static constexpr std::pair<std::string_view, std::string_view> kFaults[] = {
            {"ill-formed UTF-8", "байт не из UTF-8"},
            {"surrogate", "неверная суррогатная пара в записи \\u"},
            {"control character", "неэкранированный управляющий знак в строке"},
            {"missing closing quote", "строка не закрыта кавычкой"},
            {"after backslash", "неверный знак после \\ в строке"},
            {"hex digits", "неверная запись \\u в строке"},
            {"invalid number", "неверное число"},
            {"invalid literal", "неверное значение"},
            {"invalid BOM", "неполная метка порядка байтов"},
            {"number overflow", "число вне допустимого диапазона"},
            {"unexpected end of input", "текст оборвался"},
            {"expected end of input", "лишний текст после документа"},
            {"unexpected", "неуместный знак"},
    };
    for (const auto& [english, ours] : kFaults)
        if (library_text.find(english) != std::string_view::npos) return std::string(ours);
    return "ошибка синтаксиса";
}

// "<what>, байт N, прочитано «…»", the bytes quoted cut short and escaped.
std::string parse_failure(const nlohmann::json::exception& e) {
    const std::string_view library_text = e.what();
    std::string out = parse_fault(library_text);
    if (const auto* at = dynamic_cast<const nlohmann::json::parse_error*>(&e))
        out += ", байт " + std::to_string(at->byte);
    static constexpr std::string_view kLastRead = "last read: '";
    if (const std::size_t from = library_text.find(kLastRead); from != std::string_view::npos) {
        std::string_view read = library_text.substr(from + kLastRead.size());
        const std::size_t expected = read.find("'; expected");
        read = read.substr(0, expected != std::string_view::npos ? expected : read.rfind('\''));
        if (!read.empty()) out += ", прочитано «" + text::escape_bytes(read, 40) + "»";
    }
    return out;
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
    } catch (const nlohmann::json::exception& e) {
        return lib::fail(parse_failure(e));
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
