/*
 * Asks ffprobe for the packet times of the first video stream and turns its CSV answer into whole
 * milliseconds counted from the stream's start. The lines are collected first and converted only
 * after the last one, because the start time arrives behind the packets. A successful run that
 * lists no usable packet gives an empty list, not nothing.
 */
#include "ffmpeg/frame_times.h"

#include <cmath>
#include <sstream>

#include "ffmpeg/locate.h"
#include "ffmpeg/pipe.h"
#include "ffmpeg/seconds_arg.h"

namespace ffmpeg {
namespace {

std::optional<double> seconds_of(const std::string& field) {
    try {
        std::size_t used = 0;
        const double v = std::stod(field, &used);
        // std::stod stops quietly at the first character it cannot use, so the whole field must be
        // consumed; "inf" and "nan" parse but are no times.
        if (used != field.size() || !std::isfinite(v)) return std::nullopt;
        return v;
    } catch (const std::exception&) {
        return std::nullopt;  // "N/A"
    }
}

}  // namespace

std::optional<std::vector<std::int64_t>> frame_times_ms(const std::filesystem::path& path, std::int64_t from_ms) {
    const auto ffprobe = ffprobe_path();
    if (!ffprobe) return std::nullopt;
    // A negative start is read as the beginning of the file.
    const double from = static_cast<double>(std::max<std::int64_t>(from_ms, 0)) / 1000.0;
    const auto run = run_to_end(*ffprobe,
                                {"-v", "error", "-select_streams", "v:0", "-read_intervals", seconds_arg(from) + "%",
                                 "-show_entries", "stream=start_time:packet=pts_time", "-of", "csv", file_arg(path)},
                                false, true);
    if (!run || !run->status.success()) return std::nullopt;
    // "packet,<pts>" lines as read, then "stream,<start>": a copy shifts every
    // frame back by the stream's start.
    std::vector<double> pts;
    std::optional<double> start;
    std::istringstream lines(run->out);
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        const auto value = seconds_of(line.substr(comma + 1));
        if (!value) continue;
        if (line.starts_with("packet,")) pts.push_back(*value);
        if (line.starts_with("stream,")) start = *value;
    }
    std::vector<std::int64_t> times;
    times.reserve(pts.size());
    // With a start of 0.08 s, a packet at 0.12 s becomes 40; without a known start the times stay
    // as read.
    for (const double t : pts) times.push_back(std::llround((t - start.value_or(0.0)) * 1000.0));
    return times;
}

}  // namespace ffmpeg
