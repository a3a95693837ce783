/*
 * Turns the text of a range request into inclusive positions inside the body. The value is split
 * at its first dash, each side is parsed, and the result is fitted to the length; a failure at any
 * step gives nothing.
 */
#include "video_stream/byte_range.h"

#include <algorithm>
#include <charconv>

namespace video_stream {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// An unsigned 64-bit decimal with an optional leading "+".
std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    // This also refuses lists: in "0-5,10-20" the second side is "5,10-20", and the comma fails
    // here.
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A number above 64 bits is refused, not cut down.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<ByteRange> parse_byte_range(std::string_view value, std::uint64_t length) {
    value = trim(value);
    if (!value.starts_with("bytes=")) return std::nullopt;
    value.remove_prefix(6);
    const auto dash = value.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto head = trim(value.substr(0, dash));
    const auto tail = trim(value.substr(dash + 1));
    std::optional<std::uint64_t> first, second;
    if (!head.empty() && !(first = parse_number(head))) return std::nullopt;
    if (!tail.empty() && !(second = parse_number(tail))) return std::nullopt;
    if (!first && !second) return std::nullopt;
    // Must precede the length - 1 below, which would wrap around at zero.
    if (length == 0) return std::nullopt;
    ByteRange r;
    if (first) {
        r.first = *first;
        // Of 1000 bytes, "200-5000" and "200-" both give 200 to 999.
        r.last = second ? std::min(*second, length - 1) : length - 1;
    } else {
        // Without a start, the number counts from the end: "-300" of 1000 gives 700 to 999.
        // Comparing first keeps the subtraction from wrapping.
        r.first = *second > length ? 0 : length - *second;
        r.last = length - 1;
    }
    // Refuses "5-2", and "-0", whose start equals the length.
    if (r.first >= length || r.last < r.first) return std::nullopt;
    return r;
}

}  // namespace video_stream
