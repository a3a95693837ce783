#pragma once
// The editor's defaults for new projects, kept in the data folder.
#include <filesystem>

#include <nlohmann/json.hpp>

namespace video_defaults {

// "video-defaults" in the data folder: defaults.json, the picture and plug-in states.
std::filesystem::path defaults_dir();
// The base the defaults' plug-in states are named after: "defaults.wav".
std::filesystem::path sample_wav_path();

// The stored object; an empty one when missing, unreadable or not an object.
nlohmann::json load_defaults();

}  // namespace video_defaults
