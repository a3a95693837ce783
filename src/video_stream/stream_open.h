#pragma once
// The editor's first step to play a video: its finished preview copy, or a
// registered stream the vlvideo server cuts into segments on demand.
#include <cstdint>
#include <filesystem>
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
    std::string sid;  // empty for a file of sound alone
    std::uint64_t ms = 0;
    std::uint32_t width = 0;  // of the source, as displayed; 0 without a picture
    std::uint32_t height = 0;
    bool has_sound = false;  // frames_sound makes it a file of its own
    // A file of sound alone: the file itself, its sound as it is.
    std::filesystem::path sound;
};

// The picture as frames of the vlvideo scheme ("<sid>/f<N>.jpg"), so that
// the page plays a video without the engine's video pipeline. It answers at
// once: the sound comes from frames_sound. A file of sound alone gets no
// frames, only its length and itself as its sound. Same rules for `file` as
// below.
lib::Result<OpenedFrames> open_frames(const std::string& file);

// The file the program plays as the sound of `file`: its sound track alone
// as "<key>.sound.m4a" beside the preview copies, copied as it is on the
// first call, else the file itself. Error: the file has no sound.
lib::Result<std::filesystem::path> frames_sound(const std::string& file);

// `file` must be an absolute path of an existing media file; it is resolved
// once and the stream keeps the resolved path.
lib::Result<std::variant<OpenedCopy, OpenedStream>> open_stream(const std::string& file);

}  // namespace video_stream
