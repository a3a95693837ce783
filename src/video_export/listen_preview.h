#pragma once
// A short clip of one track of a recording (or of the defaults' test take)
// heard through a filter chain before it is applied.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "video_export/intake.h"

namespace video_export {

struct ClipWindow {
    std::uint64_t start_ms = 0, length_ms = 0;
};

// Starts at most a second before the end; lasts 0.5 to 10 seconds.
ClipWindow clip_window(std::uint64_t at_ms, std::uint64_t duration_ms);

struct ListenPreview {
    std::string key;  // a history key, or ":defaults" for the test take
    std::string track;
    nlohmann::json filters;
    std::uint64_t at_ms = 0;
};

// {"path"}, {"error", "id"} or {"cancelled": true}; error: the user's sentence.
lib::Result<nlohmann::json> filter_preview(const ListenPreview& request, const IntakeServices& services);

}  // namespace video_export
