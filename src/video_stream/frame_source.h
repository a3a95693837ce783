#pragma once
// The editor's picture without the web engine's media pipeline: one ffmpeg
// per stream decodes the video into JPEG frames at 30 per second, at the
// height the page shows them, from the frame the page asks for, kept a
// little ahead of the page and restarted on far seeks and on another height.
// The page draws them on a clock of its own; raw ones the program draws.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "video_stream/hls_encoder.h"
#include "video_stream/stream_registry.h"

namespace video_stream {

inline constexpr std::uint32_t kFramesPerSecond = 30;

// How many frames the stream has: its duration at 30 per second, at least one.
std::uint32_t frame_count(const StreamInfo& stream);

// The pictures a decoder gives: JPEG at most `height` pixels high (0: the
// stream's own), or with a `width` raw ones of exactly `width` × `height`,
// four bytes a pixel (B G R and one unused), for the program to draw itself.
struct FrameShape {
    std::uint32_t height = 0;
    std::uint32_t width = 0;
    bool raw() const { return width > 0; }
    bool operator==(const FrameShape&) const = default;
};

// Frame `n` of the stream `id` as JPEG bytes, `height` pixels high at most
// (0: the stream's own); waits up to 10 s for it.
SegmentOutcome wait_for_frame(const std::string& id, const StreamInfo& stream, std::uint32_t n, std::uint32_t height);

using RawFrameOutcome = std::variant<std::shared_ptr<const std::string>, PastEnd, SegmentFailure>;

// Frame `n` of the stream `id` as raw pixels of `width` × `height` (both
// above 0); waits up to 10 s for it.
RawFrameOutcome wait_for_raw_frame(const std::string& id, const StreamInfo& stream, std::uint32_t n,
                                   std::uint32_t width, std::uint32_t height);

// The arguments of an ffmpeg run decoding `stream` from frame `n` on into
// pictures of `shape`.
std::vector<std::string> frame_decoder_args(const StreamInfo& stream, std::uint32_t n, const FrameShape& shape,
                                            unsigned threads);

// Cuts ffmpeg's JPEG stream into whole pictures: each ends with the marker
// FF D9, which the encoder writes nowhere else.
class JpegSplitter {
public:
    // The pictures completed by `bytes`, in order.
    std::vector<std::string> feed(std::string_view bytes);

private:
    std::string pending_;
};

}  // namespace video_stream
