#pragma once
// The finished video of a recording: its segments joined without
// re-encoding, its sound tracks mixed into one AAC track (and kept apart on
// request), the camera and the clean microphone beside it, the work files gone.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "calls/manifest.h"
#include "lib/result.h"

namespace calls {

// Every file a video part consists of: the segments, the video work file once,
// the two tracks, both clean copies, the camera segments.
std::vector<std::filesystem::path> video_part_files(const RecordingManifest& manifest);

// The mix's audio graph for `-filter_complex`, and the output stream labels
// with their names, in order.
struct AudioGraph {
    std::string graph;
    std::vector<std::pair<std::string, std::string>> streams;  // label, name
};
AudioGraph audio_graph(const RecordingManifest& manifest, float mic_gain, float sys_gain);

// The ffmpeg arguments of the mix into `part`.
std::vector<std::string> mix_arguments(const RecordingManifest& manifest, const std::filesystem::path& video_input,
                                       const std::filesystem::path& part, float mic_gain, float sys_gain);

// The output path, or the first free "<stem> (n).mp4" beside it; with a
// camera a name whose camera side files exist is taken too.
std::filesystem::path free_video_path(const std::filesystem::path& wanted, bool with_camera);

// Blocks until the finished file is in place; its path, or why not (the work
// files then stay). `chosen` hears the final name (also when it is the
// wanted one) before anything is moved there, so a crash later finds the
// file actually made.
lib::Result<std::filesystem::path> mix_segments(RecordingManifest manifest,
                                                const std::function<void(const std::filesystem::path&)>& chosen = {});

}  // namespace calls
