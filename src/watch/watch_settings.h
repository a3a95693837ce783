#pragma once
#include "config/config.h"

namespace watch {

// The folder-watch switch: "watch_enabled" decides when present (boolean, or
// a number of at least 0.5); when absent, a non-empty "watch_folder" string
// counts as on.
bool watch_enabled(const config::Config& settings);

// The watch is on and names a folder.
bool watches_folder(const config::Config& settings);

}  // namespace watch
