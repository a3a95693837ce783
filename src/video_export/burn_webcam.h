#pragma once
// The camera burnt into a screen video as a circle (or rectangle) in a
// corner, for recordings kept as one file.
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace video_export {

// The camera's look from the video defaults' "webcam" object.
struct BurnInLook {
    double size = 26;     // percent of the video height, 10..50
    double margin = 3;    // percent of the video height, 0..10
    double x = 1, y = 1;  // 0 left/top .. 1 right/bottom
    bool circle = true;
};
BurnInLook webcam_look(const nlohmann::json& defaults);

// The filter graph placing the camera (input 1) over the video (input 0)
// for a video `height` pixels high.
std::string webcam_graph(const BurnInLook& look, std::uint32_t height);

// Replaces the video with the camera burnt in, from the camera file and
// description in its hidden work folder; those go on success.
lib::Status burn_webcam(const std::filesystem::path& video);

}  // namespace video_export
