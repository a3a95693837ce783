#pragma once
// The streams the editor has opened, by stream id: what the vlvideo server
// may serve. At most the eight newest are kept.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace video_stream {

// One opened stream; never changed once registered.
struct StreamInfo {
    std::filesystem::path source;  // canonical path of the video
    std::filesystem::path dir;     // the stream folder: ffmpeg's working folder
    double duration = 0;           // seconds
    std::uint32_t segments = 1;    // at least 1
    std::uint32_t height = 720;    // 720 or 1080
};

inline constexpr std::size_t kMaxStreams = 8;

// The entry with exactly this id, or null.
std::shared_ptr<const StreamInfo> find_stream(std::string_view id);

// Replaces an entry of the same id; the new one is the newest.
void register_stream(std::string id, std::shared_ptr<const StreamInfo> info);

}  // namespace video_stream
