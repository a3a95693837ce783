#pragma once
// The seven on/off preferences of screen recording (config "recording.*").
#include <string>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "lib/app.h"
#include "lib/result.h"

namespace capture {

struct RecordingPrefs {
    bool countdown = true;
    bool region_instant = true;
    bool system_audio = true;
    bool mic = true;
    bool camera = false;
    bool open_editor = true;
    bool one_file = false;
};

// Each switch is on when its number (true = 1) is at least 0.5; anything but
// a number or a boolean gives the default.
RecordingPrefs recording_prefs(const config::Config& settings);
// The seven switches as one object of booleans.
nlohmann::json prefs_json(const RecordingPrefs& prefs);

// The panel's own switches ("system_audio", "mic", "camera"): stores one, tells
// the main window ("recording:prefs") and restarts or stops the microphone
// meter. Error: "такой настройки у панели нет" or the settings' text.
lib::Result<RecordingPrefs> set_panel_switch(lib::App& app, const std::string& key, bool on);

}  // namespace capture
