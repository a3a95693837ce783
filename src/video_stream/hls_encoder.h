#pragma once
// The HLS ffmpegs of the process, one per stream: started at the segment a
// player asks for, restarted on far seeks and failures.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "video_stream/stream_registry.h"

namespace video_stream {

// The editor plays a recording and its camera at once: each stream keeps its
// own ffmpeg, and a third stream stops the one asked for least recently.
inline constexpr std::size_t kMaxEncoders = 2;

// Whether new streams and restarts use the CPU encoder: set for the rest of
// the run once the hardware one failed before its first segment.
bool cpu_forced();

// Whether ffmpeg encodes with NVENC here; worked out once per run.
bool nvenc_available();

// The largest picture height of a new stream.
std::uint32_t stream_height();

struct PastEnd {};
struct SegmentFailure {
    std::string text;
};
using SegmentOutcome = std::variant<std::string, PastEnd, SegmentFailure>;

// Segment `n` of the stream `id`, driving the stream's encoder while this is
// the stream's newest segment request; waits up to 30 s for the file.
SegmentOutcome wait_for_segment(const std::string& id, const StreamInfo& stream, std::uint32_t n);

// How many streams the server keeps request numbers for: those with an
// ffmpeg or a waiting request.
std::size_t streams_with_requests();

// The arguments of an ffmpeg run cutting `stream` from segment `n` on.
std::vector<std::string> encoder_args(const StreamInfo& stream, std::uint32_t n, bool gpu, unsigned threads);

}  // namespace video_stream
