/*
 * Turns a JSON filter list into checked AudioFilter values and prepares them for processing.
 * parse_chain passes each element to read_filter, which checks id, on and type and leaves the
 * parameters to read_kind; one error rejects the whole list, and an element's error carries its
 * index. active_filters groups a parsed chain into stages split at plugins, and vst_state_path
 * names the file for a state by recording and id. Nothing is kept between calls.
 */
#include "live_filters/chain.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "vst_host/plugin_text.h"
#include "lib/text.h"
#include "storage/fsutil.h"

namespace live_filters {
namespace {

using nlohmann::json;
using Failure = lib::Unexpected<std::string>;

// A text as it appears in a message: in double quotes, escaped.
std::string quoted(const std::string& text) { return json(text).dump(); }

// Refers to the filter's JSON object, and text returns pointers into it, so neither may outlive
// that object.
struct Reader {
    const json& object;

    // A missing or null value gives the default. One out of range is refused, not clamped: a "db"
    // of 40 against -30..30 fails with "db = 40".
    lib::Result<double> number(const char* key, double def, double min, double max) const {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null()) return def;
        if (it->is_number()) {
            const double v = it->get<double>();
            if (std::isfinite(v) && v >= min && v <= max) return v;
        }
        return lib::fail(std::string(key) + " = " + it->dump());
    }

    // The range is checked before rounding, and 24.6 becomes 25. The clamp keeps the cast within
    // 32 bits whatever max is passed.
    lib::Result<std::uint32_t> time(const char* key, double def, double min, double max) const {
        auto v = number(key, def, min, max);
        if (!v) return lib::fail(v.error());
        return static_cast<std::uint32_t>(std::clamp(std::round(*v), 0.0, 4294967295.0));
    }

    // Also null for a value that is present but not a string, so "method": 5 is treated like no
    // method at all.
    const std::string* text(const char* key) const {
        const auto it = object.find(key);
        return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    }
};

// Reads each parameter in order; the first failure wins.
#define READ(target, expr)                           \
    do {                                             \
        auto read_ = (expr);                         \
        if (!read_) return lib::fail(read_.error()); \
        target = *read_;                             \
    } while (false)

// Keys the type does not use are ignored; an unknown type is an error.
lib::Result<AudioFilterKind> read_kind(const std::string& type, const Reader& r) {
    if (type == "gain") {
        Gain g;
        READ(g.db, r.number("db", 0, -30, 30));
        return AudioFilterKind(g);
    }
    if (type == "invert") return AudioFilterKind(Invert{});
    if (type == "noise") {
        Noise n;
        if (const auto* method = r.text("method")) {
            if (*method != "speex" && *method != "rnnoise") return lib::fail("способ " + quoted(*method));
            n.speex = *method == "speex";
        }
        // Read and checked for rnnoise too. A level of -29.6 is stored as -30.
        double level = 0;
        READ(level, r.number("suppress_level", -30, -60, 0));
        n.suppress_level = static_cast<std::int64_t>(std::round(level));
        return AudioFilterKind(n);
    }
    if (type == "gate") {
        Gate g;
        READ(g.open_threshold, r.number("open_threshold", -26, -96, 0));
        READ(g.close_threshold, r.number("close_threshold", -32, -96, 0));
        READ(g.attack_time, r.time("attack_time", 25, 0, 10000));
        READ(g.hold_time, r.time("hold_time", 200, 0, 10000));
        READ(g.release_time, r.time("release_time", 150, 0, 10000));
        return AudioFilterKind(g);
    }
    if (type == "expander") {
        Expander e;
        const auto* presets = r.text("presets");
        // The preset only moves two defaults, ratio from 2 to 10 and release from 50 to 125; a
        // value given in the JSON still wins.
        const bool gate = presets && *presets == "gate";
        READ(e.ratio, r.number("ratio", gate ? 10 : 2, 1, 20));
        READ(e.threshold, r.number("threshold", -40, -60, 0));
        READ(e.attack_time, r.time("attack_time", 10, 1, 100));
        READ(e.release_time, r.time("release_time", gate ? 125 : 50, 1, 1000));
        READ(e.output_gain, r.number("output_gain", 0, -32, 32));
        if (const auto* detector = r.text("detector")) {
            if (*detector != "RMS" && *detector != "peak") return lib::fail("обнаружение " + quoted(*detector));
            e.rms = *detector == "RMS";
        }
        return AudioFilterKind(e);
    }
    if (type == "compressor") {
        Compressor c;
        READ(c.ratio, r.number("ratio", 10, 1, 32));
        READ(c.threshold, r.number("threshold", -18, -60, 0));
        READ(c.attack_time, r.time("attack_time", 6, 1, 500));
        READ(c.release_time, r.time("release_time", 60, 1, 1000));
        READ(c.output_gain, r.number("output_gain", 0, -32, 32));
        return AudioFilterKind(c);
    }
    if (type == "limiter") {
        Limiter l;
        READ(l.threshold, r.number("threshold", -6, -60, 0));
        READ(l.release_time, r.time("release_time", 60, 1, 1000));
        return AudioFilterKind(l);
    }
    if (type == "eq") {
        Eq e;
        READ(e.low, r.number("low", 0, -20, 20));
        READ(e.mid, r.number("mid", 0, -20, 20));
        READ(e.high, r.number("high", 0, -20, 20));
        return AudioFilterKind(e);
    }
    if (type == "vst3") {
        Plugin p;
        const auto* path = r.text("path");
        if (!path || path->empty() || path->size() > 4096) return lib::fail("путь плагина");
        p.path = *path;
        const auto* cid = r.text("cid");
        if (!cid || !vst_host::is_class_id(*cid)) return lib::fail("класс плагина");
        p.cid = *cid;
        // Gives a class id one spelling however its letters were typed. The unsigned char
        // parameter matters, since toupper is undefined for negative char values.
        std::transform(p.cid.begin(), p.cid.end(), p.cid.begin(), [](unsigned char c) { return std::toupper(c); });
        if (const auto* name = r.text("name")) p.name = text::first_chars(*name, 120);
        return AudioFilterKind(p);
    }
    return lib::fail("тип " + quoted(type));
}

#undef READ

// 1 to 16 characters of a-z and 0-9. vst_state_path puts an id into a file name unchanged, so a
// slash or a dot must not pass here.
bool valid_id(const json& id) {
    if (!id.is_string()) return false;
    const auto& text = id.get_ref<const std::string&>();
    return !text.empty() && text.size() <= 16 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

lib::Result<AudioFilter> read_filter(const json& element) {
    if (!element.is_object()) return lib::fail("не объект");
    const auto id = element.find("id");
    if (id == element.end() || !valid_id(*id)) return lib::fail("номер");
    AudioFilter filter;
    filter.id = id->get<std::string>();
    // Unlike a null number, a null "on" is an error; only a missing one keeps the default.
    if (const auto on = element.find("on"); on != element.end()) {
        if (!on->is_boolean()) return lib::fail("глаз");
        filter.on = on->get<bool>();
    }
    const auto type = element.find("type");
    if (type == element.end() || !type->is_string()) return lib::fail("тип");
    auto kind = read_kind(type->get<std::string>(), Reader{element});
    if (!kind) return lib::fail(kind.error());
    filter.kind = std::move(kind).value();
    return filter;
}

}  // namespace

lib::Result<std::vector<AudioFilter>> parse_chain(const json& value) {
    if (!value.is_array()) return lib::fail("не массив");
    if (value.size() > kMaxFilters) return lib::fail(std::to_string(value.size()) + " фильтров");
    std::vector<AudioFilter> chain;
    std::set<std::string> ids;
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto filter = read_filter(value[i]);
        if (!filter) return lib::fail("фильтр " + std::to_string(i) + ": " + filter.error());
        // Elements 0 and 1 both with id "a1" fail as "фильтр 1: номер a1 повторяется".
        if (!ids.insert(filter->id).second)
            return lib::fail("фильтр " + std::to_string(i) + ": номер " + filter->id + " повторяется");
        chain.push_back(std::move(filter).value());
    }
    return chain;
}

// An equaliser needs all three bands near 0. A parsed noise level is at most 0, so the test means
// speex with nothing to suppress; rnnoise always counts as doing something, as do the types not
// tested here.
bool is_noop(const AudioFilter& filter) {
    if (const auto* g = std::get_if<Gain>(&filter.kind)) return std::fabs(g->db) < 0.05;
    if (const auto* e = std::get_if<Eq>(&filter.kind))
        return std::fabs(e->low) < 0.05 && std::fabs(e->mid) < 0.05 && std::fabs(e->high) < 0.05;
    if (const auto* n = std::get_if<Noise>(&filter.kind)) return n->speex && n->suppress_level >= 0;
    return false;
}

// The stages point into chain, which must outlive them unchanged. A gain of 6 dB, a plugin, a gate
// and a limiter give three stages: the gain, the plugin, then gate and limiter together. With the
// plugin off, the other three share one stage.
std::vector<FilterStage> active_filters(const std::vector<AudioFilter>& chain) {
    std::vector<FilterStage> stages;
    for (const auto& filter : chain) {
        if (!filter.on) continue;
        if (std::holds_alternative<Plugin>(filter.kind)) {
            stages.push_back({true, {&filter}});
            continue;
        }
        if (is_noop(filter)) continue;
        if (stages.empty() || stages.back().plugin) stages.push_back({false, {}});
        stages.back().filters.push_back(&filter);
    }
    return stages;
}

// For call.mp4 and id a1 the result is call.video-vst-a1.state in the same folder, unless the name
// has to be shortened. call.wav gives the same path, since the extension is dropped.
std::filesystem::path vst_state_path(const std::filesystem::path& base, std::string_view id) {
    const auto name = base.filename().string();
    const auto dot = name.rfind('.');
    // A leading dot does not start an extension: ".take" stays whole, while "take.1.mp4" gives
    // "take.1".
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    // ".." and names that are not text would make a file outside the folder or an unreadable one.
    if (stem.empty() || name == ".." || !text::is_valid_utf8(stem)) stem = "rec";
    // Cut so the state and the temporary file it is written through both fit
    // beside a recording of any legal name.
    const std::string ending = ".video-vst-" + std::string(id) + ".state";
    const std::string fitted = fsutil::fitted_name(base.parent_path(), "", stem, ending + ".part");
    // Drops the 5 characters of ".part", which were added only to reserve room.
    return base.parent_path() / (fitted.substr(0, fitted.size() - 5));
}

}  // namespace live_filters
