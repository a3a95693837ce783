#pragma once
// A run's settings, read once at its start.
#include <nlohmann/json.hpp>

namespace dictation {

struct RunSettings {
    float max_sec = 0.0f;          // 0: no cap; at most 86400
    float idle_stop_sec = 300.0f;  // 30..3600
    bool live_insert = false;
    bool clipboard = true;
    bool commands = true;
    bool in_app = false;

    static RunSettings from(const nlohmann::json& settings, bool in_app);
};

}  // namespace dictation
