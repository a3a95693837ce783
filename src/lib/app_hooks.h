#pragma once
// The services of the program's top that the rooms below it need: the main
// window, the tray, the exit. The top installs them once at start-up, before
// any window or worker thread exists, so no room below has to include it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/app.h"
#include "lib/exit_flags.h"

namespace lib {

inline constexpr const char* kMainWindowLabel = "main";

struct AppHooks {
    // Shows the main window, building it when it is gone; `reason` goes to the log.
    std::function<void(App&, std::string_view reason, const std::optional<nlohmann::json>& navigation)>
            open_main_window;
    // The tray shows a recording (its display name) or, with none, the idle menu.
    std::function<void(App&, const std::optional<std::string>& label, bool video)> show_recording_in_tray;
    // The tray's tooltip and pause item follow a pause or resume of the recording.
    std::function<void(bool paused)> show_pause_in_tray;
    std::function<void(bool visible)> set_tray_visible;
    // Whether the tray icon is shown by a tray host of the desktop.
    std::function<bool()> tray_hosted;
    // A background feature keeps the program in the tray when the main window closes.
    std::function<bool()> keeps_running_in_tray;
    // The tray's "record the call's sound" (or stop) and pause/resume items,
    // also reached by the global hot keys.
    std::function<void(App&)> record_call;
    std::function<void(App&)> toggle_pause;
    // Whether a recording runs, and its stop (blocking until it has stopped):
    // for a window whose page cannot show the recording's own stop.
    std::function<bool()> recording_runs;
    std::function<void(App&)> stop_recording;
    // What runs before the program may end; blocks until done.
    std::function<void(App&)> run_exit_tasks;
    std::function<void(App&)> start_exit_thread;
    // The run loop's exit request and its last event.
    std::function<void(App&, ExitRequest&)> on_exit_requested;
    std::function<void(App&)> on_exit;
    // Shows the dictation orb over the user's program.
    std::function<void(App&)> show_dictation_orb;
    // A window stands at a new place (physical pixels); on the event-loop thread.
    std::function<void(App&, const std::string& label, int x, int y)> on_window_moved;
    // The user presses to drag a window: true when the program drags it
    // itself, false to leave the move to the window manager.
    std::function<bool(App&, const std::string& label)> drag_window;
};

// Set by the top at start-up; read-only afterwards.
AppHooks& app_hooks();

}  // namespace lib
