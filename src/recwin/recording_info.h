#pragma once
// The summary of screen-recording settings the pages show: folders, free
// space and the time it leaves, the quality presets and the switches.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "screenrec/quality_preset.h"

namespace recwin {

struct TimeLeft {
    std::optional<double> hours;
    std::optional<double> minutes;  // in total, not the rest after the hours
    const char* limit = "recordings";
};
// The recording time both volumes leave at the preset, with the rule that
// stops a recording for lack of space; unknown when either free space is.
TimeLeft time_left(std::optional<std::uint64_t> recordings_free, std::optional<std::uint64_t> app_free,
                   bool same_volume, const screenrec::QualityPreset& preset);

// The `recording_info` object for these settings, read from the disks now.
nlohmann::json recording_info(const config::Config& settings);

}  // namespace recwin
