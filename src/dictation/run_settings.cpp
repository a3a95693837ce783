/*
 * Builds a run's settings from the stored configuration: switches are numbers that count as on
 * from 0.5, and durations are forced into their ranges.
 */
#include "dictation/run_settings.h"

#include <algorithm>
#include <cmath>

#include "config/config.h"

namespace dictation {
namespace {

float clamped(const nlohmann::json& settings, const char* key, double def, double lo, double hi) {
    const double v = config::get_f64(settings, key, def);
    // NaN would pass through std::clamp unchanged, so it becomes the default. An idle stop of 5 is
    // raised to 30.
    return static_cast<float>(std::isnan(v) ? def : std::clamp(v, lo, hi));
}

}  // namespace

RunSettings RunSettings::from(const nlohmann::json& settings, bool in_app) {
    RunSettings s;
    s.live_insert = config::get_f64(settings, "dictation.live_insert", 0) >= 0.5;
    s.clipboard = config::get_f64(settings, "dictation.clipboard", 1) >= 0.5;
    s.commands = config::get_f64(settings, "dictation.commands", 1) >= 0.5;
    s.max_sec = clamped(settings, "dictation.max_sec", 0, 0, 86400);
    s.idle_stop_sec = clamped(settings, "dictation.idle_stop_sec", 300, 30, 3600);
    s.in_app = in_app;
    return s;
}

}  // namespace dictation
