#pragma once
// A whole filter chain rendered offline over one audio track of a media file:
// each built-in stage one ffmpeg run, each plug-in one run of the plug-in
// host, handing raw 48 kHz stereo float files to each other in a work folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ffmpeg/runner.h"
#include "lib/result.h"
#include "live_filters/chain.h"

namespace live_filters {

struct RenderSource {
    bool clip = false;  // only start_ms..start_ms+length_ms of the media
    std::uint64_t start_ms = 0, length_ms = 0;
    std::filesystem::path media;
    std::uint64_t stream = 0;    // among the media's audio streams
    std::uint64_t total_ms = 0;  // the expected length, for progress only
    std::int32_t channels = 2;
};

struct RenderCancelled {};
struct RenderMessage {
    std::string text;
};
struct RenderFilterFailure {
    std::string message, filter_id, label;
    bool crashed = false;
};
// A runner failure passed on as it came (ffmpeg did not start, for one).
struct RenderRunFailure {
    ffmpeg::RunResult result;
};
using RenderError = std::variant<RenderCancelled, RenderMessage, RenderFilterFailure, RenderRunFailure>;

// The fraction 0..1 of the whole render that is done.
using RenderProgress = std::function<void(double)>;

// The bare name of the last raw file in `work_dir`, which the caller owns.
lib::Result<std::string, RenderError> ffmpeg_filter_graph(const std::filesystem::path& ffmpeg,
                                                          const std::filesystem::path& work_dir,
                                                          const ffmpeg::RunControl& control, const RenderSource& source,
                                                          const std::vector<AudioFilter>& filters,
                                                          const std::filesystem::path& media_base,
                                                          const std::string& label, const RenderProgress& progress);

// The host's "vl-progress: 0.2500" line as a fraction held within 0..1; other lines give nothing.
std::optional<double> host_progress_value(std::string_view line);

// Twice the input's length plus two minutes, in seconds; 120 when its size is unknown.
std::uint64_t host_time_limit(const std::filesystem::path& input);

}  // namespace live_filters
