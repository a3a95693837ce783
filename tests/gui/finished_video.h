#pragma once
// What the window tests read off a finished recording with ffprobe and
// ffmpeg: the picture's size, each frame's mean luma and time, where each
// stream ends, and the sound's samples.
#include <algorithm>
#include <cstring>
#include <filesystem>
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

// The largest step between two frames of the picture, in seconds, by their
// presentation times.
inline double largest_frame_gap(const std::filesystem::path& video) {
    const auto run = testsupport::run_process({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0",
                                               "-show_entries", "packet=pts_time", "-of", "csv=p=0", video.string()});
    std::vector<double> times;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line != "N/A") times.push_back(std::stod(line));
    std::sort(times.begin(), times.end());
    double gap = 0;
    for (std::size_t i = 1; i < times.size(); ++i) gap = std::max(gap, times[i] - times[i - 1]);
    return gap;
}

}  // namespace guitest
