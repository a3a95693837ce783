#pragma once
// Ending a capture ffmpeg: "q" on its input, then force after a limit.
#include "screenrec/capture_process.h"

namespace screenrec {

// "q" and a line feed on the child's input, a 10 s wait (then killed and
// `warning` logged), its log removed. The child is released.
void quit_process(windows::CaptureChild& child, const std::filesystem::path& log, const char* warning);

// Quits the video process (10 s, then killed with a warning), removes its log
// and releases it. Never fails. With `covered_ms`, the picture from its first
// frame to the stop, the process first gets up to 3 s to write that much.
void send_quit(CaptureProcess process, std::optional<std::int64_t> covered_ms = std::nullopt);

// ffmpeg's last report in its progress file; nothing before its first.
struct ProgressReport {
    std::uint64_t written_us = 0;  // the last written frame's time, from the first's
    bool ended = false;            // its last report: the process is ending
    bool operator==(const ProgressReport&) const = default;
};
std::optional<ProgressReport> last_progress(const std::filesystem::path& progress);

}  // namespace screenrec
