/*
 * Turns the optional filters object into one chain per track, keeping the switched-on filters in
 * their order. The first bad entry ends the reading, and the chains read so far are discarded.
 */
#include "video_export/parse_filters.h"

namespace video_export {

using nlohmann::json;

lib::Result<TrackFilters> parse_filters(const std::optional<json>& filters) {
    TrackFilters tracks;
    if (!filters || filters->is_null()) return tracks;
    if (!filters->is_object()) return lib::fail("filters: не объект");
    for (const auto& [key, value] : filters->items()) {
        // The chain is parsed before the key is checked, so an unknown track with a broken chain
        // reports the chain error. A track absent from the object keeps its empty chain.
        auto chain = live_filters::parse_chain(value);
        if (!chain) return lib::fail(key + ": " + chain.error());
        std::erase_if(*chain, [](const live_filters::AudioFilter& f) { return !f.on; });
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
