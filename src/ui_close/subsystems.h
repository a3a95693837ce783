#pragma once
// What the close coordinator asks of the subsystems: what a quit would
// interrupt or drop, the update to install, what a window close stops. The
// top hands the answers in at start-up, so this room includes none of them.
#include <functional>
#include <string>
#include <vector>

#include "lib/app.h"
#include "lib/result.h"

namespace ui_close {

struct Subsystems {
    // A video export is queued or running.
    std::function<bool()> export_in_work;
    // The shown names of the files queued or being recognised, the running one
    // first: the queue lives in memory only, so a quit drops them.
    std::function<std::vector<std::string>()> files_in_work;
    // Runs the exit tasks and starts the downloaded update's installer, which
    // ends the program; on failure the update stays ready and the program runs on.
    std::function<lib::Status(lib::App&)> install_update;
    // Stops the microphone and system sound meters the main window showed.
    std::function<void()> stop_level_meters;
    // The folder watch is on and names a folder.
    std::function<bool()> watching_folder;
};

// Set once by the top at start-up; read-only afterwards.
void install(Subsystems subsystems);

// Without installed answers nothing runs, nothing is lost and no update is downloaded.
bool export_in_work();
std::vector<std::string> files_in_work();
lib::Status install_update(lib::App& app);
void stop_level_meters();
bool watching_folder();

}  // namespace ui_close
