#pragma once
// The one-time setup step of the application, run by the window shell on its
// event-loop thread as the loop starts.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "lib/app.h"
#include "lib/result.h"

namespace app {

// "старт Velmora v<version> (x86_64)".
const char* start_line();

// Settles the first-run state, installs crash and panic logging, logs the
// start line, migrates prompts, builds the tray and the main window, queues a
// context-menu launch and starts the background work. Only the tray and the
// main window can make it fail.
lib::Status setup(lib::App& app, const std::vector<std::string>& args);

// Gives onboarding.completed its first value; never changes an existing one.
void first_run_bookkeeping();

// onboarding::is_first_run on fresh settings.
bool first_run_pending();

// Builds the main window unless the program starts into the tray; only a
// failed build is an error.
lib::Status main_window_decision(lib::App& app, const std::vector<std::string>& args);

// The first configuration labelled "main".
std::optional<lib::WindowSpec> main_window_config(const std::vector<lib::WindowSpec>& configs);

// History entries whose "in_progress" / "video_pending" is the boolean true, in order.
struct Interrupted {
    std::vector<nlohmann::json> in_progress;
    std::vector<nlohmann::json> video_pending;
};
Interrupted interrupted_entries(const std::vector<nlohmann::json>& entries);

// Starts "vl-recover" when the history holds interrupted entries; the history
// is read in the background, so this returns at once.
void spawn_recovery(lib::App& app);
void spawn_recordings_scan();
void spawn_telemetry();
void spawn_auto_update(lib::App& app);
void spawn_preview_housekeeping();

}  // namespace app
