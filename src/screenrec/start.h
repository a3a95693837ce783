#pragma once
// The start of a screen, window or region recording: target checks, the
// countdown (Esc or the pages cancel it), then the session start.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "calls/calls.h"
#include "lib/app.h"
#include "lib/result.h"
#include "screenrec/capture_geometry.h"

namespace screenrec {

// The monitor to record: the given one if it is still there, else the
// primary, else the first in adapter and output order.
lib::Result<std::uint32_t> check_monitor_present(std::optional<std::uint32_t> monitor);

struct TargetLabel {
    std::string label;    // "Экран", "Область" or the window's program
    std::string program;  // the program's file name for a window
};
// The window must still exist, be shown, belong to its process and not to us.
lib::Result<TargetLabel> check_window_target(const calls::CaptureTarget& target);

// The region on its monitor, clipped, even and at least 64 pixels a side, in
// desktop coordinates.
lib::Result<RegionTarget> region_monitor(const RegionTarget& region);

// {"left_ms", "total_ms", "title", "region"} while a countdown runs, else null.
nlohmann::json countdown_payload();

// The whole start; blocks for the countdown. The result is for the callers
// that answer a command; failures are already logged and shown.
lib::Status start(lib::App& app, const calls::CaptureTarget& target);

// Starts the given (or primary) monitor, or shows why not.
void start_or_report(lib::App& app, std::optional<std::uint32_t> monitor);

// rec_start_screen: refuses while recording, does nothing while counting
// down, minimises the main window, and starts on a worker thread 400 ms later.
void request_screen_start(lib::App& app, std::optional<std::uint32_t> monitor);

// The pages' "countdown:end" and the call window's return to its state before.
void end_countdown(lib::App& app);

}  // namespace screenrec

namespace recwin {

// Minimises the main window while the user picks what to record, when the
// user sees it (a maximised one would cover the pickers), and remembers so.
void put_main_window_away(lib::App& app);
// Un-minimises the main window when the start had minimised it.
void restore_main_window(lib::App& app);

}  // namespace recwin
