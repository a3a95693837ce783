#pragma once
// Recordings and export jobs for the video export tests: lavfi clips, PNG
// pictures as data URLs, and intake services that resolve to the test files.
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "video_export/intake.h"

namespace testsupport {

// A testsrc2 picture (w×h at fps) with `audio_streams` sine streams (48 kHz
// stereo; with three, the third is mono), `seconds` long, as MP4.
void make_recording(const std::filesystem::path& path, double seconds, int w, int h, int fps, int audio_streams);

// A PNG of one colour (RGBA when `alpha`), as a data URL.
std::string png_data_url(int w, int h, bool alpha, const std::string& colour = "red");

// The smallest job over a recording: one segment, the whole stage the video.
nlohmann::json plain_job(const std::string& key, const std::string& format, int fps, int w, int h, std::int64_t ms);

// Services that resolve every key to `video` (its own record), accept every
// Save answer, know no plug-in, and see `free` bytes when given.
video_export::IntakeServices test_services(const std::filesystem::path& video,
                                           std::optional<std::uint64_t> free = std::nullopt);

// Waits until the export's final status ("done", "error", "cancelled") is in the recent list.
nlohmann::json wait_final(std::uint64_t id, int seconds = 120);

}  // namespace testsupport
