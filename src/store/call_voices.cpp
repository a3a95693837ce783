/*
 * Reads and writes the voice record kept beside a call recording. Reading goes from load through
 * the bounded file reader to parse, where parse_checked builds the JSON and small typed helpers
 * turn it into phrases, throwing Malformed at the first wrong value. parse turns those exceptions
 * into an empty result, and load reports that as damaged_record. Writing is done by hand in
 * render, so that floats keep their shortest text and a vector that cannot be stored is left out.
 */
#include "store/call_voices.h"

#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "lib/json_in.h"
#include "storage/fsutil.h"

namespace callvoices {
namespace {

using nlohmann::json;

// Carries a failure from the nested helpers up to parse, which drops its text and returns nullopt.
struct Malformed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class DamagedCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "callvoices"; }
    std::string message(int) const override { return "повреждён или не той версии"; }
};

// Parses while refusing a key that repeats in the record object or in a
// phrase object; values of unknown keys are skipped unchecked.
json parse_checked(std::string_view text) {
    // One frame per open object or array, so the stack's depth tells where the parser is: the
    // record is at depth 1, its phrases array at 2, a phrase at 3.
    struct Frame {
        bool is_object = false;
        bool checked = false;  // the record or one phrase
        bool phrases = false;  // the array under the record's "phrases"
        std::string last_key;
        std::set<std::string> keys;
    };
    std::vector<Frame> stack;
    auto root = lib::parse_json(text, [&](json::parse_event_t event, const json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: {
                Frame f;
                f.is_object = true;
                // Tested before the push: an empty stack means the record itself, and two open
                // frames with the phrases array on top mean a phrase. An object inside a phrase
                // sees three frames and stays unchecked.
                f.checked = stack.empty() || (stack.back().phrases && stack.size() == 2);
                stack.push_back(std::move(f));
                break;
            }
            case json::parse_event_t::array_start: {
                Frame f;
                // The start of an array does not carry its key, so the key last seen in the record
                // decides.
                f.phrases = stack.size() == 1 && stack.back().is_object && stack.back().last_key == "phrases";
                stack.push_back(std::move(f));
                break;
            }
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                stack.pop_back();
                break;
            case json::parse_event_t::key: {
                auto& top = stack.back();
                top.last_key = parsed.get<std::string>();
                if (top.checked && !top.keys.insert(top.last_key).second) throw Malformed("repeated key");
                break;
            }
            default:
                break;
        }
    });
    if (!root) throw Malformed(root.error());
    return std::move(root).value();
}

float number(const json& j) {
    if (!j.is_number()) throw Malformed("not a number");
    return j.get<float>();
}

std::vector<float> numbers(const json& j) {
    if (!j.is_array()) throw Malformed("not an array");
    std::vector<float> out;
    out.reserve(j.size());
    for (const auto& x : j) out.push_back(number(x));
    return out;
}

std::string string_of(const json& j) {
    if (!j.is_string()) throw Malformed("not a string");
    return j.get<std::string>();
}

// The reference points into `object`, which must outlive its use.
const json& required(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) throw Malformed("missing key");
    return *it;
}

// side, start and end must be there; text, cl and xv keep their empty defaults when absent, but a
// present one of the wrong type refuses the whole record.
CallPhrase phrase_from(const json& j) {
    if (!j.is_object()) throw Malformed("phrase is not an object");
    CallPhrase p;
    p.side = string_of(required(j, "side"));
    p.start = number(required(j, "start"));
    p.end = number(required(j, "end"));
    if (const auto it = j.find("text"); it != j.end()) p.text = string_of(*it);
    if (const auto it = j.find("cl"); it != j.end()) p.cl = numbers(*it);
    if (const auto it = j.find("xv"); it != j.end()) p.xv = numbers(*it);
    return p;
}

// Shortest text that reads back as the same float; null when not finite.
void append_number(std::string& out, float v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[32];
    // The shortest form of a float takes far fewer than 32 characters, so the conversion cannot
    // run out of room.
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

// Four decimals, halves away from zero, in single precision; nothing when a
// component is not a finite number (before or after rounding).
std::optional<std::vector<float>> rounded(const std::vector<float>& v) {
    std::vector<float> out;
    out.reserve(v.size());
    for (const float x : v) {
        // 0.12344 becomes 1234.4, then 1234, then 0.1234. A finite 1e35 overflows to infinity
        // here, and the check below then rejects the vector.
        const float scaled = x * 10000.0f;
        const float r = std::round(scaled) / 10000.0f;
        if (!std::isfinite(r)) return std::nullopt;
        out.push_back(r);
    }
    return out;
}

// Starts with a comma, so it must follow a member already written. A vector left out reads back as
// empty, since phrase_from treats the key as optional.
void append_vector(std::string& out, const char* key, const std::vector<float>& v) {
    if (v.empty()) return;
    const auto r = rounded(v);
    if (!r) return;
    out += ",\"";
    out += key;
    out += "\":[";
    for (std::size_t i = 0; i < r->size(); ++i) {
        if (i) out += ',';
        append_number(out, (*r)[i]);
    }
    out += ']';
}

}  // namespace

std::filesystem::path record_path(const std::filesystem::path& media) {
    // replace_extension changes the path in place, hence the copy; it adds the dot itself, so
    // "call.ogg" gives "call.voices.json".
    auto path = media;
    return path.replace_extension("voices.json");
}

std::optional<CallVoices> parse(std::string_view text) {
    try {
        const json root = parse_checked(text);
        if (!root.is_object()) return std::nullopt;
        const json& version = required(root, "version");
        // The range is checked before the cast below, or 4294967297 would wrap to 1 and pass as
        // the supported version. A version written as 1.0 or -1 is not an unsigned integer and is
        // refused.
        if (!version.is_number_unsigned() || version.get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
        CallVoices record;
        record.version = static_cast<std::uint32_t>(version.get<std::uint64_t>());
        record.duration_sec = number(required(root, "duration_sec"));
        const json& phrases = required(root, "phrases");
        if (!phrases.is_array()) return std::nullopt;
        for (const auto& p : phrases) record.phrases.push_back(phrase_from(p));
        if (record.version != 1 || record.phrases.empty()) return std::nullopt;
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::error_code damaged_record() {
    // An error_code keeps a pointer to its category, and categories are equal by address, so a
    // single static object serves all calls. The value is 1 because 0 would read as no error.
    static const DamagedCategory category;
    return {1, category};
}

lib::Result<CallVoices, std::error_code> load(const std::filesystem::path& media) {
    const auto bytes = fsutil::read_work_file(record_path(media));
    if (!bytes) return lib::fail(bytes.error());
    auto record = parse(*bytes);
    if (!record) return lib::fail(damaged_record());
    return std::move(*record);
}

lib::Result<std::string> render(const CallVoices& record) {
    // dump throws on text that is not valid UTF-8; that becomes a failed result here.
    try {
        std::string out = "{\"version\":" + std::to_string(record.version) + ",\"duration_sec\":";
        append_number(out, record.duration_sec);
        out += ",\"phrases\":[";
        for (std::size_t i = 0; i < record.phrases.size(); ++i) {
            const auto& p = record.phrases[i];
            if (i) out += ',';
            out += "{\"side\":" + json(p.side).dump() + ",\"start\":";
            append_number(out, p.start);
            out += ",\"end\":";
            append_number(out, p.end);
            out += ",\"text\":" + json(p.text).dump();
            append_vector(out, "cl", p.cl);
            append_vector(out, "xv", p.xv);
            out += '}';
        }
        return out + "]}";
    } catch (const std::exception& e) {
        return lib::fail(std::string(e.what()));
    }
}

}  // namespace callvoices
