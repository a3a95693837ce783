/*
 * Splits a duration into 2-second segments, names them, and lists them as a finished playlist that
 * needs no segment to exist yet.
 */
#include "video_stream/hls_playlist.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace video_stream {

std::uint32_t segment_count(double duration) {
    // The small addend keeps a quotient just under a whole number from losing a segment.
    const double full = std::floor(duration / kSegmentSeconds + 0.000001);
    // 5.2 s leaves 1.2 and gets 3 segments; 4.3 s leaves 0.3 and stays at 2.
    double count = duration - kSegmentSeconds * full >= 0.499999 ? full + 1 : full;
    count = std::clamp(count, 1.0, 4294967295.0);
    return static_cast<std::uint32_t>(count);
}

std::string segment_name(std::uint32_t n) { return "seg" + std::to_string(n) + ".ts"; }

bool parse_segment_name(std::string_view name, std::uint32_t& n) {
    // Seven characters is the shortest match: "seg", one digit, ".ts".
    if (name.size() < 7 || !name.starts_with("seg") || !name.ends_with(".ts")) return false;
    const auto digits = name.substr(3, name.size() - 6);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return ec == std::errc() && end == digits.data() + digits.size();
}

std::string vod_playlist(std::uint32_t segments, double duration) {
    std::string out;
    out.reserve(32 * static_cast<std::size_t>(segments) + 200);
    out += "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
           "#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-INDEPENDENT-SEGMENTS\n";
    char length[64];
    for (std::uint32_t i = 0; i < segments; ++i) {
        double seconds = kSegmentSeconds;
        // For 4.3 s the last of 2 segments has 2.3 s left but is listed as 2.000, within the
        // target duration above.
        if (i + 1 == segments) seconds = std::min(kSegmentSeconds, std::max(0.001, duration - kSegmentSeconds * i));
        std::snprintf(length, sizeof length, "#EXTINF:%.3f,\n", seconds);
        out += length;
        out += segment_name(i);
        out += '\n';
    }
    out += "#EXT-X-ENDLIST\n";
    return out;
}

}  // namespace video_stream
