#pragma once
// The ffmpeg runs that assemble a finished recording: one with a deadline
// that grows with the recording, one that may take as long as it needs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace recording {

// The deadline of a recording `length_ms` long: a tenth of it, at least 600 s.
std::int64_t ffmpeg_deadline_ms(std::int64_t length_ms);

// Runs ffmpeg with that deadline. Error: the locating error as it comes, else
// "сборка видео: " with the runner's error or the last error line (≤ 200 characters).
lib::Status run_ffmpeg_timed(const std::vector<std::string>& args, std::int64_t length_ms);

// The last non-empty line of an error output (invalid UTF-8 replaced, lines
// trimmed), cut to `limit` characters; empty when there is none.
std::string last_error_line(std::string_view err, std::size_t limit);

}  // namespace recording
