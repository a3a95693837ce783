#pragma once
// The application log: logs/app.log in the data folder, one line per message,
// rotated to app.old.log once it grows past 2,000,000 bytes. Logging never fails
// its caller: every error is swallowed.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace logs {

inline constexpr std::uintmax_t kRotateAbove = 2'000'000;

std::filesystem::path log_path();

// The most of a message one line keeps: a message of megabytes (a damaged
// record named whole) would rotate the earlier log away at once.
inline constexpr std::size_t kLineLimit = 8192;

// `text` as a line keeps it: whole up to the limit, else its head cut at a
// whole UTF-8 character with how many bytes were left out.
std::string bounded(std::string_view text);

// One line under the process-wide log lock, rotating first when due; the
// message is bounded first.
void append_line(std::string_view level, std::string_view text);

inline void info(std::string_view text) { append_line("INFO", text); }
inline void warn(std::string_view text) { append_line("WARN", text); }
inline void error(std::string_view text) { append_line("ERROR", text); }

// Appends one line to `path` without lock, folder creation or rotation.
// Async-signal-safe: the crash filter calls it from a signal handler.
void write_line(const char* path, const char* level, const char* text) noexcept;
void write_line(const std::filesystem::path& path, std::string_view level, std::string_view text) noexcept;

// Installs the fatal-signal filter that writes CRASH lines into this log.
void install_crash_filter();

// "YYYY-MM-DD HH:MM:SSZ" for seconds since 1970 (negative clamps to 0) into out[21]
// (20 characters and a terminating NUL). Pure arithmetic, safe in a signal handler.
void format_utc(std::int64_t unix_seconds, char out[21]) noexcept;

}  // namespace logs
