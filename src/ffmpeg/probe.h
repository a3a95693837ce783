#pragma once
// What ffprobe and ffmpeg tell about a media file and about themselves.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"

namespace ffmpeg {

struct Probe {
    std::uint32_t width = 0;           // displayed: rotated, aspect-corrected
    std::uint32_t height = 0;          // displayed: rotated
    std::uint32_t unscaled_width = 0;  // rotated, before the aspect correction
    std::uint64_t duration_ms = 0;     // the container's, else the video stream's
    std::optional<std::uint64_t> stream_duration_ms;
    std::vector<std::uint32_t> audio_channels;  // per audio stream; 2 when unknown
    std::uint64_t size_bytes = 0;
};

// Said when ffprobe refused the file with words of its own (they are logged).
inline constexpr const char* kProbeRefused =
        "ffprobe не понял ролик: файл повреждён, недописан или в формате, которого программа не знает";

// Errors: "ffprobe не найден", "ffprobe не запустился: {error}", kProbeRefused
// with the first 300 characters of ffprobe's error output in the log, or,
// when that says nothing, "ffprobe не понял ролик: " and what the answer
// lacked (a picture, its size, a length).
lib::Result<Probe> probe_streams(const std::filesystem::path& path,
                                 const std::optional<std::string>& format = std::nullopt);

// Like probe_streams, but a file of sound alone is a record too: its width
// and height are 0.
lib::Result<Probe> probe_media(const std::filesystem::path& path);

// Reads ffprobe's JSON answer; `err` is its error output for the message.
lib::Result<Probe> parse_probe(const std::string& out, const std::string& err, std::uint64_t size_bytes);
// The same for probe_media's answer.
lib::Result<Probe> parse_media(const std::string& out, const std::string& err, std::uint64_t size_bytes);

// The duration in seconds when ffprobe tells a positive one.
std::optional<double> probe_duration(const std::filesystem::path& path);

// When the video frames begin, read from the packets rather than from the
// header (a fragmented MP4 written with B-frames and a variable rate tells a
// stream length that may fall short of its last frame or run past it): in
// milliseconds after the first frame, as a copy of the stream places them,
// in file order. From `from_ms` on: ffprobe seeks to the key frame before
// it, so a long file is not read whole. Nothing when ffprobe cannot read it.
std::optional<std::vector<std::int64_t>> frame_times_ms(const std::filesystem::path& path, std::int64_t from_ms);

// Whether ffmpeg lists the encoder (asked afresh on every call).
bool has_encoder(const std::filesystem::path& ffmpeg, const std::string& name);

// Whether a listed hardware encoder really encodes: the build may list one
// whose device is absent. A one-frame encode, remembered per ffmpeg and
// argument list for the life of the process.
bool encoder_works(const std::filesystem::path& ffmpeg, const std::vector<std::string>& encoder_args);

// The NVIDIA H.264 arguments when ffmpeg has a working h264_nvenc; worked out
// once per process.
std::optional<std::vector<std::string>> has_nvenc();

}  // namespace ffmpeg
