#pragma once
// The picture part of a recording as its start prepares it: the finished
// video's path, the camera and devices, the live filter chains of the two
// sound tracks, the quality and the layout of the finished file.
#include <filesystem>
#include <optional>
#include <string>

#include "live_filters/chain.h"
#include "screenrec/quality_preset.h"

namespace calls {

struct VideoCapture {
    std::filesystem::path video_path;
    std::optional<std::string> camera_device;
    std::optional<std::string> mic_device;
    std::optional<std::string> speaker_device;
    std::optional<live_filters::LiveFilterChain> mic_chain;
    std::optional<live_filters::LiveFilterChain> sys_chain;
    const screenrec::QualityPreset* preset = &screenrec::kQualityPresets[1];
    bool separate = true;
    bool mic = true;
    bool one_file = false;
};

// The recording defaults' live chain of "mic" or "sys": its enabled filters
// whose plug-ins are found (a missing one is left out with a warning);
// nothing when none of them can change the sound.
std::optional<live_filters::LiveFilterChain> live_chain_from_defaults(const std::string& track);

}  // namespace calls
