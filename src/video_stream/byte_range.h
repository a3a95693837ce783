#pragma once
// The one byte range a player may ask of a segment. Anything unusual (a list
// of ranges, other letter case, a start past the end) gets the whole file
// rather than 416, which players handle worse.
#include <cstdint>
#include <optional>
#include <string_view>

namespace video_stream {

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
};

// The range of a `Range` value for a body of `length` bytes; nothing means
// the whole file.
std::optional<ByteRange> parse_byte_range(std::string_view value, std::uint64_t length);

}  // namespace video_stream
