#pragma once
// What the window tests read off a finished recording with ffprobe and
// ffmpeg: the picture's size and frame rate, each frame's mean luma and
// time, where each stream ends, and the sound's samples.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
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

// The picture's frame rate in frames a second (its stream's own rate).
inline double frame_rate(const std::filesystem::path& video) {
    const auto run =
            testsupport::run_process({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "stream=r_frame_rate", "-of", "csv=p=0", video.string()});
    double frames = 0, seconds = 0;
    char slash = 0;
    std::istringstream(run.out) >> frames >> slash >> seconds;
    return seconds > 0 ? frames / seconds : 0;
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

// The step between the picture's last frame before `at` (seconds) and its
// first from then on, by their presentation times: how long the frame
// before that time stands (infinite when no frame lies on one side).
inline double frame_step_at(const std::filesystem::path& video, double at) {
    const auto run = testsupport::run_process({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0",
                                               "-show_entries", "packet=pts_time", "-of", "csv=p=0", video.string()});
    std::vector<double> times;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line != "N/A") times.push_back(std::stod(line));
    std::sort(times.begin(), times.end());
    // A segment's place on the time line is in whole milliseconds.
    const auto next = std::lower_bound(times.begin(), times.end(), at - 0.0015);
    if (next == times.begin() || next == times.end()) return std::numeric_limits<double>::infinity();
    return *next - *(next - 1);
}

// The frames of the picture in which at least `least` pixels are near the
// colour (r, g, b): each channel within `tolerance`, after the encoder's
// colour loss.
inline std::size_t frames_with_colour(const std::filesystem::path& video, int r, int g, int b, int least = 4,
                                      int tolerance = 48) {
    const auto size = picture_size(video);
    const std::size_t frame_bytes = static_cast<std::size_t>(size.w) * size.h * 3;
    if (frame_bytes == 0) return 0;
    const auto run = testsupport::run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", video.string(), "-map", "0:v:0",
                                               "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    const auto near = [tolerance](unsigned char have, int want) { return std::abs(int{have} - want) <= tolerance; };
    std::size_t frames = 0;
    for (std::size_t at = 0; at + frame_bytes <= run.out.size(); at += frame_bytes) {
        int seen = 0;
        for (std::size_t p = at; p < at + frame_bytes && seen < least; p += 3) {
            const auto* px = reinterpret_cast<const unsigned char*>(run.out.data() + p);
            if (near(px[0], r) && near(px[1], g) && near(px[2], b)) ++seen;
        }
        if (seen >= least) ++frames;
    }
    return frames;
}

}  // namespace guitest
