#include "capture/recording_prefs.h"

namespace capture {

RecordingPrefs recording_prefs(const config::Config& settings) {
    const auto on = [&](const char* key, bool def) { return config::get_f64(settings, key, def ? 1 : 0) >= 0.5; };
    RecordingPrefs prefs;
    prefs.countdown = on("recording.countdown", true);
    prefs.region_instant = on("recording.region_instant", true);
    prefs.system_audio = on("recording.system_audio", true);
    prefs.mic = on("recording.mic", true);
    prefs.camera = on("recording.camera", false);
    prefs.open_editor = on("recording.open_editor", true);
    prefs.one_file = on("recording.one_file", false);
    return prefs;
}

}  // namespace capture
