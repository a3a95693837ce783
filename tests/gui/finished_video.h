#pragma once
// What the window tests read off a finished recording with ffprobe and
// ffmpeg: the picture's size and frame rate, each frame's mean luma and
// time, the steps between frames, where each stream ends, the sound's
// samples, and the frames that show our overlays.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace guitest {

struct PictureSize {
    int w = 0, h = 0;
    friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

inline PictureSize picture_size(const std::filesystem::path& video) {
    const auto run =
            testsupport::run_process({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "stream=width,height", "-of", "csv=p=0", video.string()});
    PictureSize size;
    char comma = 0;
    std::istringstream(run.out) >> size.w >> comma >> size.h;
    return size;
}

struct TimedLuma {
    double at = 0;  // presentation time, seconds
    double luma = 0;
};

// Each frame's presentation time and mean luma (0-255, signalstats' YAVG), in order.
inline std::vector<TimedLuma> timed_lumas(const std::filesystem::path& video) {
    const auto run = testsupport::run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", video.string(), "-map", "0:v:0",
                                               "-vf", "signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-",
                                               "-f", "null", "-"});
    std::vector<TimedLuma> frames;
    for (auto at = run.out.find("pts_time:"); at != std::string::npos; at = run.out.find("pts_time:", at + 9)) {
        const auto luma = run.out.find("YAVG=", at);
        if (luma == std::string::npos) break;
        frames.push_back({std::stod(run.out.substr(at + 9)), std::stod(run.out.substr(luma + 5))});
    }
    return frames;
}

// The mean luma (0-255) of every frame, in order.
inline std::vector<double> frame_lumas(const std::filesystem::path& video) {
    std::vector<double> lumas;
    for (const auto& frame : timed_lumas(video)) lumas.push_back(frame.luma);
    return lumas;
}

// The first sound stream as mono samples at `rate`, from the file's time zero.
inline std::vector<float> sound_samples(const std::filesystem::path& video, unsigned rate) {
    const auto run = testsupport::run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", video.string(), "-map", "0:a:0",
                                               "-ac", "1", "-ar", std::to_string(rate), "-f", "f32le", "-"});
    std::vector<float> samples(run.out.size() / sizeof(float));
    std::memcpy(samples.data(), run.out.data(), samples.size() * sizeof(float));
    return samples;
}

// The file's length in milliseconds, as its container gives it.
inline double media_ms(const std::filesystem::path& video) {
    const auto run = testsupport::run_process(
            {"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", video.string()});
    return std::atof(run.out.c_str()) * 1000;
}

// Where each stream ends (its last packet's time plus its length), in
// stream order: the picture first, then the sound tracks.
inline std::vector<double> stream_ends(const std::filesystem::path& video) {
    const auto run =
            testsupport::run_process({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                      "packet=stream_index,pts_time,duration_time", "-of", "csv=p=0", video.string()});
    std::vector<double> ends;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, pts, duration;
        if (!std::getline(fields, index, ',') || !std::getline(fields, pts, ',') || !std::getline(fields, duration))
            continue;
        if (pts == "N/A" || duration == "N/A") continue;
        const auto stream = std::stoul(index);
        if (ends.size() <= stream) ends.resize(stream + 1, 0.0);
        ends[stream] = std::max(ends[stream], std::stod(pts) + std::stod(duration));
    }
    return ends;
}

// The picture's frame times (presentation, seconds), in order.
inline std::vector<double> frame_times(const std::filesystem::path& video) {
    const auto run = testsupport::run_process({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0",
                                               "-show_entries", "packet=pts_time", "-of", "csv=p=0", video.string()});
    std::vector<double> times;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line != "N/A") times.push_back(std::stod(line));
    std::sort(times.begin(), times.end());
    return times;
}

// A frame that stands longer than the ones around it: the time the next one
// comes at, and how long it stood.
struct FrameStep {
    double at = 0, step = 0;
};

// The longest step between two frames, leaving out those that end within
// 3 ms of a time in `except` (a segment's place is in whole milliseconds);
// none for a picture of fewer than two frames.
inline std::optional<FrameStep> longest_frame_step(const std::vector<double>& times,
                                                   const std::vector<double>& except = {}) {
    std::optional<FrameStep> longest;
    for (std::size_t i = 1; i < times.size(); ++i) {
        const auto excepted = std::any_of(except.begin(), except.end(),
                                          [&](double e) { return times[i] > e - 0.0015 && times[i] < e + 0.0015; });
        if (excepted) continue;
        if (!longest || times[i] - times[i - 1] > longest->step) longest = FrameStep{times[i], times[i] - times[i - 1]};
    }
    return longest;
}

// How long the frame before `at` stands until the first from then on.
inline double frame_step_at(const std::vector<double>& times, double at) {
    const auto next = std::lower_bound(times.begin(), times.end(), at - 0.0015);
    if (next == times.begin() || next == times.end()) return std::numeric_limits<double>::infinity();
    return *next - *(next - 1);
}

// Frames of a picture in which our overlays show, counted apart: the region
// frame's line (its red #ff6b6b in a run of 24 pixels or more across or
// down) and the call pill (its dark card rgb(12, 17, 21) or a tooltip's dark
// box, or its red dot, which pulses to about 245,103,103, in a run too short
// for the line). The desk windows filmed are mid greys.
struct OverlaysFilmed {
    std::size_t frame_line = 0, pill = 0;
    double first_line_at = -1, first_pill_at = -1;  // seconds, -1 for none
    // Of the last five frames, those showing the line or the pill: the ones
    // grabbed while the program stops the recording; the last one's time.
    std::size_t last_frames_filmed = 0;
    double last_filmed_at = -1;
};

// Reads every frame's pixels: in a file of its own, built optimised and
// without the sanitisers, as a minute of them took half a minute otherwise.
OverlaysFilmed overlays_filmed(const std::filesystem::path& video);

}  // namespace guitest
