#pragma once
// What the rooms below the window shell need of it: admitting a file to the
// pages' asset scope, asking whether a path came from the main window's Save
// dialog, opening a folder for the user. The top hands the shell's own
// implementation in at start-up, before any window or worker thread exists,
// so no subsystem includes the shell.
#include <filesystem>
#include <functional>

#include "lib/result.h"

namespace host {

struct Services {
    std::function<lib::Status(const std::filesystem::path&)> allow_asset;
    std::function<bool(const std::filesystem::path&)> is_save_answer;
    std::function<lib::Status(const std::filesystem::path&)> open_folder;
};

// Set once by the top at start-up; read-only afterwards.
void install(Services services);

// Lets the pages load this one existing file through the asset address.
lib::Status allow_asset(const std::filesystem::path& path);
// Whether the main window's Save dialog returned exactly this path in this run.
bool is_save_answer(const std::filesystem::path& path);
// Opens a folder in the file manager; does not wait for it.
lib::Status open_folder(const std::filesystem::path& path);

}  // namespace host
