#pragma once
// The editor's first step to play a video: its finished preview copy, or a
// registered stream the vlvideo server cuts into segments on demand.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "lib/result.h"

namespace video_stream {

struct OpenedCopy {
    std::filesystem::path copy;
};
struct OpenedStream {
    std::string sid;
    std::uint64_t ms = 0;
};

struct OpenedFrames {
    std::string sid;
    std::uint64_t ms = 0;
    std::uint32_t width = 0;  // of the source, as displayed
    std::uint32_t height = 0;
    bool has_sound = false;  // frames_sound makes it a file of its own
};

// The picture as frames of the vlvideo scheme ("<sid>/f<N>.jpg"), so that
// the page plays a video without the engine's video pipeline. It answers at
// once: the sound comes from frames_sound. Same rules for `file` as below.
lib::Result<OpenedFrames> open_frames(const std::string& file);

// The sound of `file` alone as "<key>.sound.m4a" beside the preview copies,
// made on the first call; nothing when ffmpeg cannot take it out.
lib::Result<std::optional<std::filesystem::path>> frames_sound(const std::string& file);

// `file` must be an absolute path of an existing media file; it is resolved
// once and the stream keeps the resolved path.
lib::Result<std::variant<OpenedCopy, OpenedStream>> open_stream(const std::string& file);

}  // namespace video_stream
