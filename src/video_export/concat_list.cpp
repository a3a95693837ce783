/*
 * Builds the text FFmpeg's concat demuxer reads, turning each segment's start and recorded length
 * into outpoint and duration lines.
 */
#include "video_export/concat_list.h"

#include <algorithm>
#include <cstdio>

namespace video_export {
namespace {

std::string seconds(std::int64_t ms) {
    char text[40];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms) / 1000.0);
    return text;
}

std::string quoted(const std::string& path) {
    std::string out;
    for (const char c : path) {
        // Single quotes allow no escape inside them, so the string is closed, an escaped quote
        // added and the string reopened.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out;
}

}  // namespace

std::string write_concat_list(const std::vector<calls::RecordedSegment>& segments) {
    std::string list = "ffconcat version 1.0\n";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& s = segments[i];
        list += "file 'file:" + quoted(s.path.string()) + "'\n";
        if (i + 1 < segments.size()) {
            const std::int64_t slot = segments[i + 1].at_ms - s.at_ms;
            // Starts 0 and 10000 with 9500 recorded give outpoint 9.500 and duration 10.000;
            // without a recorded length the slot serves for both, never under 1 ms.
            const std::int64_t played = std::max<std::int64_t>(s.video_ms.value_or(slot), 1);
            list += "outpoint " + seconds(played) + "\n";
            list += "duration " + seconds(std::max(slot, played)) + "\n";
        } else if (s.video_ms && *s.video_ms > 0) {
            list += "outpoint " + seconds(*s.video_ms) + "\n";
        }
    }
    return list;
}

}  // namespace video_export
