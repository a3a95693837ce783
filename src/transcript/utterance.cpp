/*
 * Converts transcript lines and word lists between JSON and C++ values, and gives the order in
 * which lines are shown. The list readers pass each item to a reader for one element, which
 * accepts an object or a positional array and builds on the small typed readers. The first error
 * ends the whole read and travels up as a message, so callers get a full list or none. Writing
 * goes the other way through float_json, with object keys only. Sorting copies no lines; it
 * returns pointers into the caller's vector.
 */
#include "transcript/utterance.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "lib/json_in.h"

namespace transcript {
namespace {

using nlohmann::json;

lib::Result<float> read_float(const json& v) {
    // Integers pass as well as fractions, so 3 reads as 3.0; null and numeric strings are type
    // errors.
    if (!v.is_number()) return lib::fail(lib::invalid_json_type(v, "f32"));
    return static_cast<float>(v.get<double>());
}

lib::Result<std::string> read_string(const json& v) {
    if (!v.is_string()) return lib::fail(lib::invalid_json_type(v, "a string"));
    return v.get<std::string>();
}

// The outer Result tells of failure, the inner optional of a line without a speaker. Null is
// therefore a success with no value, while 2.0 is refused as a type error because it is not an
// integer.
lib::Result<std::optional<std::size_t>> read_speaker(const json& v) {
    if (v.is_null()) return std::optional<std::size_t>{};
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        // Can only be true where size_t is narrower than 64 bits.
        if (n > std::numeric_limits<std::size_t>::max())
            return lib::fail("invalid value: integer `" + v.dump() + "`, expected usize");
        return std::optional<std::size_t>{static_cast<std::size_t>(n)};
    }
    // The JSON parser stores non-negative integers as unsigned, so in parsed input this catches
    // negative numbers such as -1 and reports a bad value, not a bad type.
    if (v.is_number_integer()) return lib::fail("invalid value: integer `" + v.dump() + "`, expected usize");
    return lib::fail(lib::invalid_json_type(v, "usize"));
}

// Null means that the key is absent; a key holding JSON null still gives a pointer. The pointer
// refers into `obj` and lives no longer than it.
const json* member(const json& obj, const char* key) {
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::string missing(const char* key) { return std::string("missing field `") + key + "`"; }

// Both forms are checked in the order start, end, speaker, text, so the first bad field decides
// the message. [1, 2, null, "hi"] and {"start":1,"end":2,"text":"hi"} give the same line.
lib::Result<Utterance> read_one(const json& item) {
    Utterance u;
    if (item.is_array()) {
        // The length must match exactly, so the array form needs an explicit null for a line
        // without a speaker.
        if (item.size() < 4)
            return lib::fail("invalid length " + std::to_string(item.size()) +
                             ", expected struct Utterance with 4 elements");
        if (item.size() > 4)
            return lib::fail("invalid length " + std::to_string(item.size()) + ", expected fewer elements in array");
        auto start = read_float(item[0]);
        if (!start) return lib::fail(start.error());
        auto end = read_float(item[1]);
        if (!end) return lib::fail(end.error());
        auto speaker = read_speaker(item[2]);
        if (!speaker) return lib::fail(speaker.error());
        auto text = read_string(item[3]);
        if (!text) return lib::fail(text.error());
        return Utterance{*start, *end, *speaker, std::move(*text)};
    }
    if (!item.is_object()) return lib::fail(lib::invalid_json_type(item, "struct Utterance"));
    const json* start = member(item, "start");
    const json* end = member(item, "end");
    const json* text = member(item, "text");
    if (!start) return lib::fail(missing("start"));
    auto s = read_float(*start);
    if (!s) return lib::fail(s.error());
    if (!end) return lib::fail(missing("end"));
    auto e = read_float(*end);
    if (!e) return lib::fail(e.error());
    // The one optional key: when it is absent, `u.speaker` keeps its empty default. Unknown keys
    // are ignored.
    if (const json* speaker = member(item, "speaker")) {
        auto sp = read_speaker(*speaker);
        if (!sp) return lib::fail(sp.error());
        u.speaker = *sp;
    }
    if (!text) return lib::fail(missing("text"));
    auto t = read_string(*text);
    if (!t) return lib::fail(t.error());
    u.start = *s;
    u.end = *e;
    u.text = std::move(*t);
    return u;
}

// Same scheme as read_one, but the text comes first, in the array positions as well as in the
// order of checks, and no field is optional.
lib::Result<asr::Word> read_word(const json& item) {
    if (item.is_array()) {
        if (item.size() < 3)
            return lib::fail("invalid length " + std::to_string(item.size()) +
                             ", expected struct Word with 3 elements");
        if (item.size() > 3)
            return lib::fail("invalid length " + std::to_string(item.size()) + ", expected fewer elements in array");
        auto text = read_string(item[0]);
        if (!text) return lib::fail(text.error());
        auto start = read_float(item[1]);
        if (!start) return lib::fail(start.error());
        auto end = read_float(item[2]);
        if (!end) return lib::fail(end.error());
        return asr::Word{std::move(*text), *start, *end};
    }
    if (!item.is_object()) return lib::fail(lib::invalid_json_type(item, "struct Word"));
    asr::Word w;
    const json* text = member(item, "text");
    if (!text) return lib::fail(missing("text"));
    auto t = read_string(*text);
    if (!t) return lib::fail(t.error());
    const json* start = member(item, "start");
    if (!start) return lib::fail(missing("start"));
    auto s = read_float(*start);
    if (!s) return lib::fail(s.error());
    const json* end = member(item, "end");
    if (!end) return lib::fail(missing("end"));
    auto e = read_float(*end);
    if (!e) return lib::fail(e.error());
    w.text = std::move(*t);
    w.start = *s;
    w.end = *e;
    return w;
}

}  // namespace

json float_json(float value) {
    // JSON has no notation for NaN or infinity. Finite values widen without rounding, so 0.1f is
    // written as about 0.100000001490116, not 0.1.
    if (!std::isfinite(value)) return nullptr;
    return static_cast<double>(value);
}

json serialize_utterances(const std::vector<Utterance>& lines) {
    json out = json::array();
    for (const auto& u : lines) {
        json line = json::object();
        line["end"] = float_json(u.end);
        // The cast stores the index as an unsigned number, the only integer kind read_speaker
        // accepts.
        line["speaker"] = u.speaker ? json(static_cast<std::uint64_t>(*u.speaker)) : json(nullptr);
        line["start"] = float_json(u.start);
        line["text"] = u.text;
        out.push_back(std::move(line));
    }
    return out;
}

lib::Result<std::vector<Utterance>> read_utterances(const json& value) {
    if (!value.is_array()) return lib::fail(lib::invalid_json_type(value, "a sequence"));
    std::vector<Utterance> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        auto u = read_one(item);
        // Lines already read are dropped with `out`; an empty array is valid and gives an empty
        // list.
        if (!u) return lib::fail(u.error());
        out.push_back(std::move(*u));
    }
    return out;
}

lib::Result<std::vector<asr::Word>> read_words(const json& value) {
    if (!value.is_array()) return lib::fail(lib::invalid_json_type(value, "a sequence"));
    std::vector<asr::Word> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        auto w = read_word(item);
        if (!w) return lib::fail(w.error());
        out.push_back(std::move(*w));
    }
    return out;
}

std::string default_speaker_label(std::size_t index) { return "Спикер " + std::to_string(index + 1); }

namespace {

// Orders floats as a total order: -NaN < -inf < ... < -0 < +0 < ... < +NaN.
std::int32_t total_key(float f) {
    auto bits = std::bit_cast<std::int32_t>(f);
    // For a negative float the arithmetic shift gives all ones and the mask becomes 0x7FFFFFFF,
    // which flips every bit but the sign; for others the mask is 0. This reverses the order of
    // negatives, whose raw bits grow with magnitude: -1.0f becomes 0xC07FFFFF and -2.0f becomes
    // 0xBFFFFFFF, which is smaller as a signed integer.
    bits ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
    return bits;
}

}  // namespace

// The result points into `lines`, so that vector must outlive it and must not be resized or
// reordered meanwhile.
std::vector<const Utterance*> in_start_order(const std::vector<Utterance>& lines) {
    std::vector<const Utterance*> order;
    order.reserve(lines.size());
    for (const auto& u : lines) order.push_back(&u);
    // Comparing integer keys keeps the strict ordering std::stable_sort requires, which a plain
    // float `<` would break on NaN. -0 sorts before +0, although the two compare equal as floats.
    std::stable_sort(order.begin(), order.end(),
                     [](const Utterance* a, const Utterance* b) { return total_key(a->start) < total_key(b->start); });
    return order;
}

}  // namespace transcript
