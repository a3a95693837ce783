// The row of one entry file's text: the few fields it is built from read
// without building the rest (a transcript's lines are most of a file), the
// library's tolerant parse where that reader refuses the text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "history/index.h"
#include "history/text_scan.h"
#include "lib/json_in.h"
#include "lib/text.h"

namespace history {
namespace {

using nlohmann::json;

// The fields of an entry a row is built from; absent when missing or of
// another type.
struct RowFields {
    std::optional<std::uint64_t> created_at;
    std::optional<std::string> key_field, file, kind, title, call_app, text, target_app;
    std::optional<std::vector<std::string>> names;
    std::vector<std::string> line_texts;  // "text" of each transcript line, so a search finds spoken words
};

std::uint64_t created_at_of_float(double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// Reads only the fields a row needs from an entry, skipping everything else
// without building it (whole transcripts stay unparsed). The reader of the
// texts simdjson refuses: it decides which of them are JSON at all.
class RowReader : public nlohmann::json_sax<json>, public RowFields {
public:
    bool null() override { return scalar_other(); }
    bool boolean(bool) override { return scalar_other(); }
    bool number_integer(number_integer_t v) override {
        if (at_top_field() && key_ == "created_at") {
            created_at = v < 0 ? 0 : static_cast<std::uint64_t>(v);
            return true;
        }
        return scalar_other();
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (at_top_field() && key_ == "created_at") {
            created_at = v;
            return true;
        }
        return scalar_other();
    }
    bool number_float(number_float_t v, const string_t&) override {
        if (at_top_field() && key_ == "created_at") {
            created_at = created_at_of_float(v);
            return true;
        }
        return scalar_other();
    }
    bool string(string_t& v) override {
        if (in_names_ && depth_ == 2) {
            names->push_back(std::move(v));
            return true;
        }
        if (in_lines_ && depth_ == 3 && line_key_ == "text") {
            line_texts.push_back(std::move(v));
            return true;
        }
        if (!at_top_field()) return true;
        if (auto* slot = text_slot()) {
            *slot = std::move(v);
            return true;
        }
        return scalar_other();
    }
    bool binary(binary_t&) override { return scalar_other(); }
    bool start_object(std::size_t) override {
        if (depth_ == 0)
            top_object_ = true;
        else if (at_top_field())
            clear_field();
        return ++depth_ <= lib::kJsonMaxDepth;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        if (at_top_field()) {
            clear_field();
            if (key_ == "names") {
                names.emplace();
                in_names_ = true;
            }
            in_lines_ = key_ == "utterances";
        }
        return ++depth_ <= lib::kJsonMaxDepth;
    }
    bool end_array() override {
        --depth_;
        if (depth_ == 1) in_names_ = in_lines_ = false;
        return true;
    }
    bool key(string_t& k) override {
        if (depth_ == 1)
            key_ = std::move(k);
        else if (depth_ == 3)
            line_key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool at_top_field() const { return top_object_ && depth_ == 1; }
    std::optional<std::string>* text_slot() {
        if (key_ == "key") return &key_field;
        if (key_ == "file") return &file;
        if (key_ == "kind") return &kind;
        if (key_ == "title") return &title;
        if (key_ == "call_app") return &call_app;
        if (key_ == "text") return &text;
        if (key_ == "target_app") return &target_app;
        return nullptr;
    }
    // A known field holding a value of another type counts as absent.
    void clear_field() {
        if (auto* slot = text_slot())
            slot->reset();
        else if (key_ == "created_at")
            created_at.reset();
        else if (key_ == "names")
            names.reset();
    }
    bool scalar_other() {
        if (at_top_field()) clear_field();
        return true;
    }

    int depth_ = 0;
    bool top_object_ = false;
    bool in_names_ = false;
    bool in_lines_ = false;
    std::string key_;
    std::string line_key_;
};

// The same fields through simdjson, which reads a long transcript many times
// faster: a history's index is rebuilt from every entry file. Nothing when
// simdjson refuses the text (a number beyond 64 bits, a byte order mark…);
// the reader above then decides. Fields are taken in order, so a repeated
// key counts as the reader above counts it: the last one.
std::optional<simdjson::dom::element> fast_parse(std::string_view text) {
    // The same bound on nesting as the reader above.
    thread_local simdjson::dom::parser parser;
    thread_local const bool bounded = parser.allocate(1 << 16, lib::kJsonMaxDepth) == simdjson::SUCCESS;
    if (!bounded) return std::nullopt;
    thread_local std::string padded;
    padded.assign(text);
    padded.append(simdjson::SIMDJSON_PADDING, '\0');
    simdjson::dom::element root;
    if (parser.parse(padded.data(), text.size(), false).get(root)) return std::nullopt;
    return root;  // valid until this thread parses again
}

// A "created_at" value as the reader above takes it; nothing when it is no number.
std::optional<std::uint64_t> fast_created_at(simdjson::dom::element v) {
    switch (v.type()) {
        case simdjson::dom::element_type::INT64:
            return static_cast<std::uint64_t>(std::max<std::int64_t>(0, v.get_int64()));
        case simdjson::dom::element_type::UINT64:
            return v.get_uint64();
        case simdjson::dom::element_type::DOUBLE:
            return created_at_of_float(v.get_double());
        default:
            return std::nullopt;
    }
}

std::optional<RowFields> fast_fields(std::string_view text) {
    const auto root = fast_parse(text);
    if (!root) return std::nullopt;
    RowFields f;
    simdjson::dom::object top;
    if (root->get_object().get(top)) return f;  // valid JSON, no object: every field absent
    for (const auto field : top) {
        const std::string_view k = field.key;
        const auto v = field.value;
        std::optional<std::string>* slot = k == "key"          ? &f.key_field
                                           : k == "file"       ? &f.file
                                           : k == "kind"       ? &f.kind
                                           : k == "title"      ? &f.title
                                           : k == "call_app"   ? &f.call_app
                                           : k == "text"       ? &f.text
                                           : k == "target_app" ? &f.target_app
                                                               : nullptr;
        if (slot) {
            std::string_view str;
            if (v.get_string().get(str))
                slot->reset();
            else
                *slot = std::string(str);
        } else if (k == "created_at") {
            f.created_at = fast_created_at(v);
        } else if (k == "names") {
            simdjson::dom::array names;
            if (v.get_array().get(names)) {
                f.names.reset();
                continue;
            }
            f.names.emplace();
            for (const auto n : names)
                if (std::string_view str; !n.get_string().get(str)) f.names->emplace_back(str);
        } else if (k == "utterances") {
            simdjson::dom::array lines;
            if (v.get_array().get(lines)) continue;
            for (const auto line : lines) {
                simdjson::dom::object object;
                if (line.get_object().get(object)) continue;
                for (const auto member : object)
                    if (std::string_view str; member.key == "text" && !member.value.get_string().get(str))
                        f.line_texts.emplace_back(str);
            }
        }
    }
    return f;
}

std::string name_part(const std::string& path) {
    const auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

bool build_row(std::string_view text, HistoryIndexRow& row) {
    std::optional<RowFields> fast = fast_fields(text);
    RowReader slow;
    if (!fast && !json::sax_parse(text.begin(), text.end(), &slow, json::input_format_t::json, true)) return false;
    const RowFields& reader = fast ? *fast : static_cast<const RowFields&>(slow);
    row.created_at = reader.created_at.value_or(0);
    row.key = reader.key_field.value_or(std::string());
    std::vector<const std::string*> parts;
    std::string name;
    if (reader.file && !reader.file->empty())
        name = name_part(*reader.file);
    else if (reader.key_field)
        name = name_part(*reader.key_field);
    parts.push_back(&name);
    const std::string call_word = reader.kind && *reader.kind == "call" ? "созвон" : "";
    parts.push_back(&call_word);
    for (const auto* f : {&reader.title, &reader.call_app, &reader.text, &reader.target_app})
        if (*f) parts.push_back(&**f);
    if (reader.names)
        for (const auto& n : *reader.names) parts.push_back(&n);
    for (const auto& line : reader.line_texts) parts.push_back(&line);
    std::string joined;
    for (const auto* p : parts) {
        if (p->empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += *p;
    }
    row.search = std::make_shared<const std::string>(scan_text(text::lower(joined)));
    return true;
}

}  // namespace history
