#pragma once
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app.h"

namespace recovery {

// Rebuilds what a crash interrupted (the screen clip and the call recording)
// and updates the history.
void recover_recordings(lib::App& app, std::vector<nlohmann::json> in_progress,
                        std::vector<nlohmann::json> video_pending);

}  // namespace recovery
