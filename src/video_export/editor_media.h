#pragma once
// What the editor's timeline loads beside a recording: the thumbnail strip
// and the separate system-sound and microphone tracks.
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "video_export/intake.h"

namespace video_export {

// The even width nearest the tile's natural width at 90 pixels high, within 16..320.
std::uint32_t thumb_tile_width(std::uint32_t w, std::uint32_t h);

// Letters and digits of any script, "-" and "_", at most 40; "video" for no stem.
std::string thumb_stem(const std::filesystem::path& video);

// {"path", "count", "interval_ms", "tile_w", "tile_h", "duration_ms", "video_ms"}; the strip is built once
// per video state and count. Error: the user's sentence.
lib::Result<nlohmann::json> thumb_strip(const std::string& key, std::uint32_t count, const IntakeServices& services);

// {"sys", "mic"} or null when the recording has no separate tracks (or they cannot be cut).
lib::Result<nlohmann::json> audio_tracks(const std::string& key, const IntakeServices& services);

}  // namespace video_export
