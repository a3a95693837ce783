#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app.h"

namespace recovery {

// A call recording whose sound this start put back together from its work
// tracks; what becomes of its entry and its text is the caller's.
struct SalvagedCall {
    std::filesystem::path file;
    float survived = 0.0f;  // seconds of sound the recording file now holds
    std::optional<std::filesystem::path> clip;
    std::string app_name;
    std::string exe;
    bool is_call = true;
    // The road of a session's end closed it: nothing was cut by a crash.
    bool closed_at_session_end = false;
    // Stopped by the user (or a rule), and a kill cut its finish: the call
    // was not cut short, its finish is done now.
    bool finish_cut = false;
};

// Rebuilds what a crash or a session's end left unfinished (the screen clip
// and the call recording's sound). Only this data folder's own recordings
// are touched, and none a live process still holds; an entry naming another
// folder's files is kept and says where they lie. The salvaged calls come
// back in list order; an entry of which nothing is left is removed.
std::vector<SalvagedCall> recover_recordings(lib::App& app, std::vector<nlohmann::json> in_progress,
                                             std::vector<nlohmann::json> video_pending);

}  // namespace recovery
