#pragma once
// The seven on/off preferences of screen recording (config "recording.*").
#include "config/config.h"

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

}  // namespace capture
