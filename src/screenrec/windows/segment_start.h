#pragma once
// One try of a recording ffmpeg: started with its errors into a fresh log, and
// watched until its output has bytes, it exits, or the wait runs out.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"
#include "screenrec/windows/capture_child.h"

namespace screenrec::windows {

struct SegmentAttempt {
    std::optional<CaptureChild> child;  // writing: its input is the quit pipe
    std::chrono::steady_clock::time_point started;
    bool exited = false;  // without a child: it ended by itself (else the wait ran out)
    std::string failure;  // without a child: the log's last line, the exit, or "за {s} с ни {unit}"
};

// Starts ffmpeg with its errors into a fresh log and "q" on a pipe to its
// input. Errors: "журнал FFmpeg{what}: …", "не удалось запустить FFmpeg{what}: …".
lib::Result<CaptureChild> spawn_logged(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                                       const std::filesystem::path& log, const std::string& what);

// Errors: "журнал FFmpeg{what}: …", "не удалось запустить FFmpeg{what}: …",
// with `what` empty for the screen and " камеры" for the camera.
lib::Result<SegmentAttempt> start_segment(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                                          const std::filesystem::path& output, const std::filesystem::path& log,
                                          std::chrono::milliseconds wait, const std::string& what,
                                          const std::string& nothing_unit);

// Bytes of the file; 0 when it cannot be read.
std::uint64_t file_bytes(const std::filesystem::path& path);

}  // namespace screenrec::windows
