/*
 * Reads the recording switches from the config and lets the panel change three of them. A change
 * is stored first; only then are the main window told and the microphone meter or camera standby
 * adjusted, so a failed write has no side effects.
 */
#include "capture/recording_prefs.h"

#include "capture/mic_meter.h"
#include "capture/panel.h"
#include "events/events.h"
#include "screenrec/camera/standby_control.h"

namespace capture {

RecordingPrefs recording_prefs(const config::Config& settings) {
    // The default is passed as 1 or 0, so it goes through the same 0.5 threshold as a stored
    // number.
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

nlohmann::json prefs_json(const RecordingPrefs& prefs) {
    return {{"countdown", prefs.countdown},
            {"region_instant", prefs.region_instant},
            {"system_audio", prefs.system_audio},
            {"mic", prefs.mic},
            {"camera", prefs.camera},
            {"open_editor", prefs.open_editor},
            {"one_file", prefs.one_file}};
}

lib::Result<RecordingPrefs> set_panel_switch(lib::App& app, const std::string& key, bool on) {
    if (key != "system_audio" && key != "mic" && key != "camera") return lib::fail("такой настройки у панели нет");
    config::Config written;
    const auto stored = config::update([&](config::Config& settings) {
        config::set_path(settings, "recording." + key, on);
        // Copied inside the update, so the returned switches come from the settings just written
        // and need no second load.
        written = settings;
    });
    if (!stored) return lib::fail(stored.error());
    events::emit_to("main", "recording:prefs", nullptr);
    if (key == "mic") {
        // The meter starts only while the panel is visible, but switching off stops it in either
        // case. The camera branch below does not look at the panel.
        if (on && panel_visible(app))
            start_mic_meter(app);
        else
            stop_mic_meter();
    }
    if (key == "camera") {
        if (on)
            screenrec::camera::standby_update(app);
        else
            campreview::standby_off(app);
    }
    return recording_prefs(written);
}

}  // namespace capture
