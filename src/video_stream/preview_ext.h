#pragma once
#include <filesystem>

namespace preview {

// True for the audio and video extensions the program opens (any letter case).
bool is_video_ext(const std::filesystem::path& path);

}  // namespace preview
