#pragma once
// The downloaded update and the texts the pages show about it.
#include <filesystem>
#include <functional>
#include <string>

#include "lib/result.h"
#include "updater/pending_update.h"

namespace updater {

// A downloaded update package and the way to install it. Installing starts
// the installer and ends the process; it returns only when it fails.
struct DownloadedUpdate {
    std::string version;
    std::string notes;
    std::string bytes;
    std::function<lib::Status(const std::string& bytes)> install;
};

// The process's record (registered at start-up).
PendingUpdate& pending_update();

// Replaces the three texts together.
void set_status(PendingUpdate& pending, const std::string& status, const std::string& version,
                const std::string& notes);

// updates/relaunch-to-tray in the data folder: written just before the program
// restarts itself after an update.
std::filesystem::path relaunch_marker_path();

// The automatic update check, run once at start-up; it honours `update.auto` itself.
std::function<void()> spawn_auto_update();

}  // namespace updater
