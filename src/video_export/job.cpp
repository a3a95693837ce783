/*
 * Reads the export job from JSON into plain Raw structs, checking types and shapes but not ranges
 * or meaning, which is left to the intake. parse_job first measures the whole job against a size
 * limit, then read_job walks a table of members. Each member has a small reader, and the readers
 * nest: records and lists call the readers of their parts. A reader returns nothing on success and
 * a message on failure, and the first message ends the reading. Text is moved out of the JSON as
 * it is read, so a value can be read once.
 */
#include "video_export/job.h"

#include <functional>
#include <string_view>

#include "lib/json_in.h"
#include "logs/log.h"

namespace video_export {
namespace {

using nlohmann::json;
using Error = std::optional<std::string>;  // a reading failure's message

// Takes whole numbers alone; 5.0 is a floating-point value in the JSON and is refused.
Error read_i64(const json& v, std::int64_t& out) {
    // For this library unsigned numbers are integers too, so they are excluded here and get their
    // own range test below.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        out = v.get<std::int64_t>();
        return {};
    }
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // Values above the signed maximum, such as 9223372036854775808, would turn negative in the
        // cast.
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return lib::invalid_json_value(v, "i64");
        out = static_cast<std::int64_t>(u);
        return {};
    }
    return lib::invalid_json_type(v, "i64");
}

// Whole numbers are accepted too, so an alpha of 1 reads as 1.0.
Error read_f64(const json& v, double& out) {
    if (!v.is_number()) return lib::invalid_json_type(v, "f64");
    out = v.get<double>();
    return {};
}

// Moves the string instead of copying it, which matters for embedded pictures. The JSON value is
// left without its text.
Error read_text(json& v, std::string& out) {
    if (!v.is_string()) return lib::invalid_json_type(v, "a string");
    out = std::move(v.get_ref<std::string&>());
    return {};
}

Error read_flag(const json& v, bool& out) {
    if (!v.is_boolean()) return lib::invalid_json_type(v, "a boolean");
    out = v.get<bool>();
    return {};
}

// Reads a list of any length with the given element reader. On failure the elements before the bad
// one stay in out. A null is no array and is refused, so a list member without optional_of may be
// left out but not set to null.
template <class T, class F>
Error read_list(json& v, std::vector<T>& out, F&& element) {
    if (!v.is_array()) return lib::invalid_json_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    for (auto& item : v) {
        T value{};
        if (auto e = element(item, value)) return e;
        out.push_back(std::move(value));
    }
    return {};
}

// Shared wording for arrays that have more elements than their reader takes.
std::string too_long(std::size_t n) {
    return "invalid length " + std::to_string(n) + ", expected fewer elements in array";
}

// A JSON array of exactly k integers; `shape` names it in messages.
Error read_fixed(const json& v, std::vector<std::int64_t>& out, std::size_t k, std::string_view shape) {
    if (!v.is_array()) return lib::invalid_json_type(v, shape);
    // Sized to the smaller of the two lengths so the loop stays inside both arrays. Elements are
    // read before the length is judged: for k = 4, [1, "a"] complains about the text, while [1, 2]
    // complains about length 2.
    out.assign(v.size() < k ? v.size() : k, 0);
    for (std::size_t i = 0; i < v.size() && i < k; ++i)
        if (auto e = read_i64(v[i], out[i])) return e;
    if (v.size() < k) return "invalid length " + std::to_string(v.size()) + ", expected " + std::string(shape);
    if (v.size() > k) return too_long(v.size());
    return {};
}

// Leaves the length open, since a segment row may have two to four numbers; check_segments tests
// that.
Error read_ints(json& v, std::vector<std::int64_t>& out) {
    return read_list(v, out, [](json& item, std::int64_t& x) { return read_i64(item, x); });
}

// One member of a record: its key, whether it must be given, and its reader.
struct Member {
    std::string_view key;
    bool required;
    // The readers in the tables below hold references to the struct being filled, so a Member must
    // not outlive the call that builds it.
    std::function<Error(json&)> read;
};

// A record by its keys (ascending, unknown ones skipped) or by position.
Error read_record(json& v, std::string_view name, const std::vector<Member>& members) {
    if (v.is_object()) {
        // Records which members were present. Missing ones are looked for after all the given ones
        // are read, so a bad value is reported ahead of a missing field.
        std::vector<bool> seen(members.size(), false);
        for (auto& [key, value] : v.items()) {
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (members[i].key != key) continue;
                if (auto e = members[i].read(value)) return e;
                seen[i] = true;
            }
        }
        // An absent optional member isn't touched and keeps the default of its struct.
        for (std::size_t i = 0; i < members.size(); ++i)
            if (members[i].required && !seen[i]) return "missing field `" + std::string(members[i].key) + "`";
        return {};
    }
    // In the array form a value's position selects the member, so the order of the tables is part
    // of the accepted format: inserting or reordering members changes what such arrays mean.
    if (v.is_array()) {
        if (v.size() > members.size()) return too_long(v.size());
        // Optional members at the end may be left out. A RawMusic array of five values passes, as
        // the three members after volume are optional, but a RawRect array of three fails at index
        // 3.
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i < v.size()) {
                if (auto e = members[i].read(v[i])) return e;
            } else if (members[i].required) {
                return "invalid length " + std::to_string(i) + ", expected struct " + std::string(name) + " with " +
                       std::to_string(members.size()) + " elements";
            }
        }
        return {};
    }
    return lib::invalid_json_type(v, "struct " + std::string(name));
}

// null gives none; anything else is read by `inner`.
template <class T, class F>
std::function<Error(json&)> optional_of(std::optional<T>& out, F inner) {
    // The target is held by reference and the inner reader by value. The returned function is thus
    // usable as long as the target lives.
    return [&out, inner](json& v) -> Error {
        if (v.is_null()) {
            out.reset();
            return {};
        }
        // Reads into a local first, so a failure leaves the target unchanged.
        T value{};
        if (auto e = inner(v, value)) return e;
        out = std::move(value);
        return {};
    };
}

// Can't use read_fixed, because the fifth value is a floating-point number while the first four
// are integers. It keeps the same order of complaints: elements first, then length.
Error read_fx_row(json& v, FxRow& row) {
    constexpr std::string_view kShape = "a tuple of size 5";
    if (!v.is_array()) return lib::invalid_json_type(v, kShape);
    // The order here is the order in the JSON: [12, 100, 200, 48, 0.5] gives frame 12, x 100, y
    // 200, d 48 and alpha 0.5.
    std::int64_t* ints[] = {&row.frame, &row.x, &row.y, &row.d};
    for (std::size_t i = 0; i < v.size() && i < 5; ++i) {
        if (auto e = i < 4 ? read_i64(v[i], *ints[i]) : read_f64(v[i], row.alpha)) return e;
    }
    if (v.size() < 5) return "invalid length " + std::to_string(v.size()) + ", expected " + std::string(kShape);
    if (v.size() > 5) return too_long(v.size());
    return {};
}

Error read_track(json& v, std::vector<FxRow>& out) { return read_list(v, out, read_fx_row); }

// Used for both the blur runs and the runs of a spot, which share the form of eight integers.
Error read_spot_run(json& v, std::vector<std::int64_t>& out) { return read_fixed(v, out, 8, "an array of length 8"); }

Error read_rect(json& v, RawRect& r) {
    return read_record(v, "RawRect",
                       {{"x", true, [&](json& x) { return read_i64(x, r.x); }},
                        {"y", true, [&](json& x) { return read_i64(x, r.y); }},
                        {"w", true, [&](json& x) { return read_i64(x, r.w); }},
                        {"h", true, [&](json& x) { return read_i64(x, r.h); }}});
}

Error read_size(json& v, RawSize& s) {
    return read_record(v, "RawSize",
                       {{"w", true, [&](json& x) { return read_i64(x, s.w); }},
                        {"h", true, [&](json& x) { return read_i64(x, s.h); }}});
}

// All three are optional, so an empty object is valid and leaves the defaults. The range of 0 to
// 200 is tested later, in check_plan.
Error read_volume(json& v, RawVolume& s) {
    return read_record(v, "RawVolume",
                       {{"mic", false, [&](json& x) { return read_i64(x, s.mic); }},
                        {"sys", false, [&](json& x) { return read_i64(x, s.sys); }},
                        {"mix", false, [&](json& x) { return read_i64(x, s.mix); }}});
}

// The picture stays encoded text here; check_layers decodes it and finds its size.
Error read_chrome(json& v, RawChrome& c) {
    return read_record(v, "RawChrome",
                       {{"png", true, [&](json& x) { return read_text(x, c.png); }},
                        {"x", true, [&](json& x) { return read_i64(x, c.x); }},
                        {"y", true, [&](json& x) { return read_i64(x, c.y); }}});
}

Error read_fx(json& v, RawFx& f) {
    return read_record(v, "RawFx",
                       {{"png", true, [&](json& x) { return read_text(x, f.png); }},
                        {"track", true, [&](json& x) { return read_track(x, f.track); }}});
}

// The slots are a list of tracks, and each track is a list of rows, so read_list is applied twice.
Error read_ripples(json& v, RawRipples& r) {
    return read_record(v, "RawRipples",
                       {{"png", true, [&](json& x) { return read_text(x, r.png); }},
                        {"slots", true, [&](json& x) { return read_list(x, r.slots, read_track); }}});
}

// Serves the single webcam and each entry of webcam_layouts. The ring picture may be missing or
// null, but the mask must be given.
Error read_webcam(json& v, RawWebcam& w) {
    return read_record(v, "RawWebcam",
                       {{"x", true, [&](json& x) { return read_i64(x, w.x); }},
                        {"y", true, [&](json& x) { return read_i64(x, w.y); }},
                        {"w", true, [&](json& x) { return read_i64(x, w.w); }},
                        {"h", true, [&](json& x) { return read_i64(x, w.h); }},
                        {"crop", true, [&](json& x) { return read_fixed(x, w.crop, 4, "an array of length 4"); }},
                        {"mask_png", true, [&](json& x) { return read_text(x, w.mask_png); }},
                        {"ring_png", false, optional_of(w.ring_png, read_text)}});
}

Error read_spot(json& v, RawSpot& s) {
    return read_record(v, "RawSpot",
                       {{"masks", false, [&](json& x) { return read_list(x, s.masks, read_text); }},
                        {"runs", true, [&](json& x) { return read_list(x, s.runs, read_spot_run); }}});
}

Error read_music(json& v, RawMusic& m) {
    return read_record(v, "RawMusic",
                       {{"file", true, [&](json& x) { return read_text(x, m.file); }},
                        {"at_ms", true, [&](json& x) { return read_i64(x, m.at_ms); }},
                        {"len_ms", true, [&](json& x) { return read_i64(x, m.len_ms); }},
                        {"offset_ms", false, [&](json& x) { return read_i64(x, m.offset_ms); }},
                        {"volume", true, [&](json& x) { return read_i64(x, m.volume); }},
                        {"fade_in_ms", false, [&](json& x) { return read_i64(x, m.fade_in_ms); }},
                        {"fade_out_ms", false, [&](json& x) { return read_i64(x, m.fade_out_ms); }},
                        {"duck", false, [&](json& x) { return read_flag(x, m.duck); }}});
}

// Makes every row exactly K long. The intake indexes camera rows up to 4 and webcam runs up to 2
// without testing their size, so K must not be lowered on its own.
template <std::size_t K>
Error read_rows(json& v, std::vector<std::vector<std::int64_t>>& out) {
    return read_list(v, out, [](json& row, std::vector<std::int64_t>& r) {
        return read_fixed(row, r, K, "an array of length " + std::to_string(K));
    });
}

// Counts the compact form's bytes and refuses the write past the limit.
class CountingSink : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit CountingSink(std::size_t limit) : limit_(limit) {}
    // Thrown to leave the serializer in the middle of its work, as a write has no return value to
    // stop it with.
    struct Full {};
    void write_character(char) override { add(1); }
    void write_characters(const char*, std::size_t n) override { add(n); }

private:
    void add(std::size_t n) {
        // total_ never exceeds limit_, so the subtraction can't wrap, and comparing this way
        // avoids overflow in total_ + n. With limit 10 and total 8, two more bytes fit and three
        // throw.
        if (n > limit_ - total_) throw Full{};
        total_ += n;
    }
    std::size_t limit_;
    std::size_t total_ = 0;
};

}  // namespace

// Measures the serialized size without building the text, and gives up as soon as the limit is
// passed. A size equal to the limit still fits. Invalid UTF-8 is counted as its replacement
// instead of raising an error.
bool compact_size_fits(const json& value, std::size_t limit) {
    auto sink = std::make_shared<CountingSink>(limit);
    nlohmann::detail::serializer<json> writer(sink, ' ', nlohmann::detail::error_handler_t::replace);
    try {
        // No pretty printing and no ASCII escaping, so spacing in the received text doesn't count
        // and a Cyrillic letter counts as its two UTF-8 bytes.
        writer.dump(value, false, false, 0);
    } catch (const CountingSink::Full&) {
        return false;
    }
    return true;
}

// Consumes the given JSON: texts and filters are moved into the result. Members marked false may
// be absent, and those wrapped in optional_of may be null as well.
lib::Result<RawJob> read_job(json& v) {
    RawJob j;
    const auto e = read_record(
            v, "RawJob",
            {{"key", true, [&](json& x) { return read_text(x, j.key); }},
             {"format", true, [&](json& x) { return read_text(x, j.format); }},
             {"fps", true, [&](json& x) { return read_i64(x, j.fps); }},
             {"frames", false, optional_of(j.frames, read_i64)},
             {"stage", true, [&](json& x) { return read_size(x, j.stage); }},
             {"segments", true, [&](json& x) { return read_list(x, j.segments, read_ints); }},
             {"content", true, [&](json& x) { return read_rect(x, j.content); }},
             {"backdrop_png", false, optional_of(j.backdrop_png, read_text)},
             {"chrome", false, optional_of(j.chrome, read_chrome)},
             {"mask_png", false, optional_of(j.mask_png, read_text)},
             {"camera", true, [&](json& x) { return read_rows<5>(x, j.camera); }},
             {"highlight", false, optional_of(j.highlight, read_fx)},
             {"ripples", false, optional_of(j.ripples, read_ripples)},
             {"cursor", false, optional_of(j.cursor, read_fx)},
             {"webcam", false, optional_of(j.webcam, read_webcam)},
             {"webcam_layouts", false, [&](json& x) { return read_list(x, j.webcam_layouts, read_webcam); }},
             {"webcam_runs", false, [&](json& x) { return read_rows<3>(x, j.webcam_runs); }},
             {"blur", false, [&](json& x) { return read_list(x, j.blur, read_spot_run); }},
             {"spot", false, optional_of(j.spot, read_spot)},
             {"music", false, [&](json& x) { return read_list(x, j.music, read_music); }},
             {"audio", false, optional_of(j.audio, read_text)},
             {"volume", false, optional_of(j.volume, read_volume)},
             {"filters", false,
              [&](json& x) -> Error {
                  // The filters are kept as raw JSON without a look at their shape; parse_filters
                  // judges them in check_plan.
                  if (x.is_null())
                      j.filters.reset();
                  else
                      j.filters = std::move(x);
                  return {};
              }},
             {"mic_clean", false, [&](json& x) { return read_flag(x, j.mic_clean); }},
             {"dest_path", false, optional_of(j.dest_path, read_text)}});
    if (e) return lib::fail(*e);
    return j;
}

// The size has to be measured first, because read_job moves the texts out and would leave little
// to count. The exact reading error goes to the log, and the user gets one general sentence.
lib::Result<RawJob> parse_job(json job) {
    if (!compact_size_fits(job, kJobSizeLimit)) return lib::fail("Правка слишком большая для выгрузки.");
    auto read = read_job(job);
    if (!read) {
        logs::warn("выгрузка: задача не разобралась: " + read.error());
        return lib::fail("Настройки выгрузки не читаются — обновите программу.");
    }
    return read;
}

}  // namespace video_export
