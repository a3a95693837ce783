#pragma once
// The VOD playlist of a stream: the whole video in 2-second segments, listed
// before ffmpeg has made any of them.
#include <cstdint>
#include <string>
#include <string_view>

namespace video_stream {

inline constexpr double kSegmentSeconds = 2.0;

// How many segments a video of `duration` seconds gets: a remainder under
// half a second joins the last full one. At least 1.
std::uint32_t segment_count(double duration);

std::string vod_playlist(std::uint32_t segments, double duration);

// "seg<N>.ts".
std::string segment_name(std::uint32_t n);

// The number of "seg<N>.ts" (leading zeros allowed), or nothing for any other
// name or one past 32 bits.
bool parse_segment_name(std::string_view name, std::uint32_t& n);

}  // namespace video_stream
