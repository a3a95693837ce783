#pragma once
// The two side files a finished screen recording gets in its hidden work
// folder: the joined camera with its description, and an AAC copy of the
// clean microphone. Neither can fail the recording: each only warns.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "calls/manifest.h"

namespace calls {

// Joins the camera segments beside `moved` (burnt into it for a one-file
// recording); on failure the segments go into `kept`.
void join_camera(const CameraPlan& camera, const std::filesystem::path& moved, const std::filesystem::path& final_path,
                 bool one_file, std::vector<std::filesystem::path>& kept);

// "<stem>.mic.clean.m4a" of `final_path` from the clean 48 kHz microphone PCM,
// cut after `length_ms` when that is above 0.
void save_clean_mic_copy(const std::filesystem::path& clean_pcm, const std::filesystem::path& final_path,
                         std::int64_t length_ms);

}  // namespace calls
