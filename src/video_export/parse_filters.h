#pragma once
// The per-track filter chains of an export job or of the video defaults.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "video_export/plan.h"

namespace video_export {

// Reads one chain: an array of at most 32 filter objects. Errors: "не массив",
// "{n} фильтров", or the first entry's own text.
lib::Result<std::vector<AudioFilter>> parse_chain(const nlohmann::json& chain);

// No value or null: three empty chains. An object of "mic", "sys", "mix"
// chains (switched-off filters dropped). Errors: "{key}: {chain error}",
// "дорожка \"{key}\"", "filters: не объект".
lib::Result<TrackFilters> parse_filters(const std::optional<nlohmann::json>& filters);

}  // namespace video_export
