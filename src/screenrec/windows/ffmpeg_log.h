#pragma once
// What a capture ffmpeg's log says: the line that explains a failure and the
// wall-clock stamp printed for the first frame.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace screenrec::windows {

// The last meaningful line of the log, its "[component @ 0x…] " prefixes
// removed, at most 200 characters; nothing for a missing, unreadable, non-UTF-8
// or blank log.
std::optional<std::string> ffmpeg_log_tail(const std::filesystem::path& log);

// The first number above 1e15 and below 1e17 among the white-space or "]"
// separated pieces: microseconds since 1970 printed by ffmpeg.
std::optional<std::uint64_t> wallclock_stamp(std::string_view text);

}  // namespace screenrec::windows
