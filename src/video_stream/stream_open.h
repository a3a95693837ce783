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

// `file` must be an absolute path of an existing media file; it is resolved
// once and the stream keeps the resolved path.
lib::Result<std::variant<OpenedCopy, OpenedStream>> open_stream(const std::string& file);

}  // namespace video_stream
