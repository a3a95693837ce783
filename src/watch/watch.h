#pragma once
// The watched folder: new media files in it go to the job queue.
#include <cstdint>
#include <filesystem>

#include "lib/app.h"

namespace watch {

// Starts the folder watch on a detached thread of its own; a thread that
// cannot be created is fatal.
void spawn(lib::App& app, const std::filesystem::path& folder);

// Stops a running watcher (the generation moves on) and, when the settings
// name a folder and the watch is on, starts a new one on it.
void restart(lib::App& app);

// Body of the watcher thread: ends as soon as the watch generation differs from `generation`.
void run(lib::App& app, std::filesystem::path folder, std::uint64_t generation);

}  // namespace watch
