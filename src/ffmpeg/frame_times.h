#pragma once
// When a file's video frames begin, read from its packets rather than from
// its header: a fragmented MP4 written with B-frames and a variable rate
// tells a stream length that may fall short of its last frame or run past it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace ffmpeg {

// The frames' times in milliseconds after the first frame, as a copy of the
// stream places them, in file order. From `from_ms` on: ffprobe seeks to the
// key frame before it, so a long file is not read whole. Nothing when
// ffprobe cannot read the file.
std::optional<std::vector<std::int64_t>> frame_times_ms(const std::filesystem::path& path, std::int64_t from_ms);

}  // namespace ffmpeg
