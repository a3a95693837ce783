#pragma once
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app.h"

namespace recovery {

// Rebuilds what a crash interrupted (the screen clip and the call recording)
// and updates the history. Only this data folder's own recordings are
// touched, and none a live process still holds; an entry naming another
// folder's files is kept and says where they lie.
void recover_recordings(lib::App& app, std::vector<nlohmann::json> in_progress,
                        std::vector<nlohmann::json> video_pending);

}  // namespace recovery
