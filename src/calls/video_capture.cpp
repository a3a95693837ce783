/*
 * Builds one track's live filter chain from the saved recording defaults. The setting is parsed,
 * filters that are off or whose plug-in is not found are dropped, and what remains is returned
 * together with the JSON it came from.
 */
#include "calls/video_capture.h"

#include "logs/log.h"
#include "video_edit/defaults.h"
#include "vst_host/folders.h"

namespace calls {

std::optional<live_filters::LiveFilterChain> live_chain_from_defaults(const std::string& track) {
    const auto defaults = video_defaults::load_defaults();
    const nlohmann::json::json_pointer where("/sound/filters/" + track);
    // at() throws on a path that does not exist, so an absent setting is handed to the parser as
    // JSON null.
    const nlohmann::json value = defaults.contains(where) ? defaults.at(where) : nlohmann::json(nullptr);
    auto parsed = live_filters::parse_chain(value);
    if (!parsed) return std::nullopt;
    std::vector<live_filters::AudioFilter> filters;
    for (auto& filter : *parsed) {
        if (!filter.on) continue;
        if (auto* plugin = std::get_if<live_filters::Plugin>(&filter.kind)) {
            const auto found = vst_host::resolve_plugin_path(plugin->path);
            if (!found) {
                logs::warn("живые фильтры: плагин " + plugin->name + " не найден — без него");
                continue;
            }
            plugin->path = found->string();
        }
        filters.push_back(std::move(filter));
    }
    if (live_filters::active_filters(filters).empty()) return std::nullopt;
    // The JSON kept here is the whole saved setting, so it still lists the filters left out above.
    return live_filters::LiveFilterChain{std::move(filters), value};
}

}  // namespace calls
