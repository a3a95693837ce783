#include "video_export/parse_filters.h"
#include "lib/text.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

namespace video_export {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 9> kKinds = {"gain",       "invert",  "noise", "gate", "expander",
                                                    "compressor", "limiter", "eq",    "vst3"};
constexpr std::size_t kMaxFilters = 32;

unsigned char uc(char c) { return static_cast<unsigned char>(c); }

bool is_filter_id(const std::string& id) {
    return !id.empty() && id.size() <= 16 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool is_class_id(const std::string& cid) {
    return cid.size() == 32 && std::all_of(cid.begin(), cid.end(), [](char c) { return std::isxdigit(uc(c)); });
}

lib::Result<AudioFilter> read_filter(const json& entry) {
    if (!entry.is_object()) return lib::fail("не объект");
    AudioFilter f;
    const auto id = entry.find("id");
    if (id == entry.end() || !id->is_string() || !is_filter_id(id->get<std::string>())) return lib::fail("номер");
    f.id = id->get<std::string>();
    if (const auto on = entry.find("on"); on != entry.end()) {
        if (!on->is_boolean()) return lib::fail("глаз");
        f.on = on->get<bool>();
    }
    const auto type = entry.find("type");
    if (type == entry.end() || !type->is_string()) return lib::fail("тип");
    f.kind = type->get<std::string>();
    if (std::find(kKinds.begin(), kKinds.end(), f.kind) == kKinds.end()) return lib::fail("тип " + json(f.kind).dump());
    if (f.kind == "vst3") {
        const auto path = entry.find("path");
        if (path == entry.end() || !path->is_string() || path->get<std::string>().empty() ||
            path->get<std::string>().size() > 4096)
            return lib::fail("путь плагина");
        f.path = path->get<std::string>();
        const auto cid = entry.find("cid");
        if (cid == entry.end() || !cid->is_string() || !is_class_id(cid->get<std::string>()))
            return lib::fail("класс плагина");
        f.cid = cid->get<std::string>();
        std::transform(f.cid.begin(), f.cid.end(), f.cid.begin(), [](char c) { return std::toupper(uc(c)); });
        const auto name = entry.find("name");
        f.name = name != entry.end() && name->is_string() ? text::first_chars(name->get<std::string>(), 120)
                                                          : std::string("Плагин");
    }
    f.params = entry;
    return f;
}

}  // namespace

lib::Result<std::vector<AudioFilter>> parse_chain(const json& chain) {
    if (!chain.is_array()) return lib::fail("не массив");
    if (chain.size() > kMaxFilters) return lib::fail(std::to_string(chain.size()) + " фильтров");
    std::vector<AudioFilter> out;
    std::set<std::string> ids;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        auto filter = read_filter(chain[i]);
        const auto at = "фильтр " + std::to_string(i) + ": ";
        if (!filter) return lib::fail(at + filter.error());
        if (!ids.insert(filter->id).second) return lib::fail(at + "номер " + filter->id + " повторяется");
        out.push_back(std::move(*filter));
    }
    return out;
}

lib::Result<TrackFilters> parse_filters(const std::optional<json>& filters) {
    TrackFilters tracks;
    if (!filters || filters->is_null()) return tracks;
    if (!filters->is_object()) return lib::fail("filters: не объект");
    for (const auto& [key, value] : filters->items()) {
        auto chain = parse_chain(value);
        if (!chain) return lib::fail(key + ": " + chain.error());
        std::erase_if(*chain, [](const AudioFilter& f) { return !f.on; });
        if (key == "mic")
            tracks.mic = std::move(*chain);
        else if (key == "sys")
            tracks.sys = std::move(*chain);
        else if (key == "mix")
            tracks.mix = std::move(*chain);
        else
            return lib::fail("дорожка " + json(key).dump());
    }
    return tracks;
}

}  // namespace video_export
