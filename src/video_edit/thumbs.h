#pragma once
// Thumbnail strips of the editor's timeline: one JPEG row of frames taken in
// the middle of equal slices of a video, 90 pixels high, built with ffmpeg in
// parts of at most 12 frames, three parts at a time.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ffmpeg/probe.h"
#include "lib/result.h"

namespace video_edit {

inline constexpr std::uint32_t kThumbHeight = 90;

// "thumbs" in the program's private temporary folder.
lib::Result<std::filesystem::path> thumbs_dir();

// Removes entries last written more than seven days ago (links are removed, not followed).
void prune_thumbs();

// The tile times in seconds: the middles of `count` slices, at most 0.3 s before the picture's end.
std::vector<double> thumb_times(const ffmpeg::Probe& media, std::uint32_t count);

// Builds the strip and renames it into `output`. Error: one text for the log.
lib::Status make_thumb_strip(const std::filesystem::path& source, const ffmpeg::Probe& media, std::uint32_t count,
                             std::uint32_t tile_w, const std::filesystem::path& output);

// Logs the builder's text and returns the user's sentence.
std::string thumbs_error(const std::string& error);

}  // namespace video_edit
