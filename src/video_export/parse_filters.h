#pragma once
// The per-track filter chains of an export job or of the video defaults.
#include <optional>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "video_export/plan.h"

namespace video_export {

// No value or null: three empty chains. An object of "mic", "sys", "mix"
// chains read by `live_filters::parse_chain` (switched-off filters dropped).
// Errors: "{key}: {chain error}", "дорожка \"{key}\"", "filters: не объект".
lib::Result<TrackFilters> parse_filters(const std::optional<nlohmann::json>& filters);

}  // namespace video_export
