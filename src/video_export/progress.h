#pragma once
// What an export run hands down to its rendering steps, and how the steps'
// progress reaches the pages.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "ffmpeg/runner.h"

namespace video_export {

// Cancel flag, busy test (hold) and progress sink of one run.
using ExportProgress = ffmpeg::RunControl;

struct UserError {
    std::string text;
};
struct FfmpegError {
    std::string output;
};
struct Cancelled {};
struct FilterError {
    std::string message, id, track;
    bool crashed = false;
};
using ExportError = std::variant<UserError, FfmpegError, Cancelled, FilterError>;

// The progress cell of one run; used on the worker thread only.
struct RunProgress {
    using Clock = std::chrono::steady_clock;
    std::string key;
    Clock::duration run_time{};
    std::optional<Clock::time_point> running_since;
    std::optional<Clock::time_point> last_emit;
    std::string state = "queued";
    std::uint64_t id = 0;
    std::optional<std::string> reason;
    double pct = 0;
};

// Updates the cell, and when the state changed or 300 ms passed stores the
// status as the queue's current one and emits "video:export".
void on_progress(RunProgress& cell, const ffmpeg::RunEvent& event, RunProgress::Clock::time_point now);

// round(elapsed × (1 − pct) ÷ pct) once pct ≥ 0.02 and 2 s have run.
std::optional<std::uint64_t> eta_seconds(double pct, RunProgress::Clock::duration elapsed);

// A progress report of `fraction` for the sink.
ffmpeg::RunEvent progress_event(double fraction);

}  // namespace video_export
