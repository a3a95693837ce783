#pragma once
// Runs one ffmpeg command to its end on the caller's thread with
// machine-readable progress, a cancel flag and holds (the child is stopped
// while a hold lasts).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ffmpeg {

struct RunEvent {
    enum class Kind { Progress, Paused, Resumed };
    Kind kind = Kind::Progress;
    double fraction = 0;  // Progress: made by callers sharing the sink, never by the runner
    std::string reason;   // Paused
};

struct RunControl {
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    // Nothing: run; a reason: hold.
    std::function<std::optional<std::string>()> hold = [] { return std::nullopt; };
    std::function<void(const RunEvent&)> sink = [](const RunEvent&) {};
    // The child's process id once it runs, then 0 once it has been waited for.
    std::function<void(std::uint32_t pid)> on_child = [](std::uint32_t) {};
};

struct RunResult {
    enum class Kind { Done, Stopped, Failed, SpawnFailed };
    Kind kind = Kind::Done;
    std::string text;          // Failed, SpawnFailed
    std::string error_output;  // Failed by ffmpeg: the error tail alone, trimmed
};

// (frames written, output time in microseconds): the latest values.
using ProgressFn = std::function<void(std::uint64_t frames, std::uint64_t out_time_us)>;

// Waits while the control holds, telling the sink when a hold starts, changes
// and ends. False: cancelled before or during the wait.
bool wait_while_held(const RunControl& control);

// Adds "-hide_banner -nostdin -v error -y -progress pipe:1 -nostats" before
// the caller's arguments. Progress, holds and events are handled on the
// caller's thread. A held child is always released before the final wait.
// A child that reports no progress for the silence limit while not held is
// terminated: `Failed` with the silence error.
RunResult run_with_progress(const std::filesystem::path& ffmpeg, const std::filesystem::path& cwd,
                            const std::vector<std::string>& args, const RunControl& control,
                            const ProgressFn& progress);

// One value of a progress line: an unsigned decimal with an optional "+",
// white space around it allowed; anything else is no value.
std::optional<std::uint64_t> progress_value(std::string_view raw);

}  // namespace ffmpeg
