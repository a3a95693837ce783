/*
 * Assembles the dictation status from the stored settings, hotkey state and live engine, and
 * applies the two changes a page can ask for. Both commands save first, then register the hotkeys
 * again and answer with a fresh status, so the page sees the result of its own change. Switching
 * dictation off also stops the current run and unloads the engine.
 */
#include "dictation/status.h"

#include <cmath>

#include "lib/excerpt.h"
#include "config/config.h"
#include "dictation/dictation.h"
#include "hotkeys/actions.h"
#include "hotkeys/hotkey_state.h"
#include "hotkeys/register.h"
#include "lib/state_store.h"
#include "lib/text.h"
#include "live_asr/choice.h"
#include "models/catalog.h"
#include "transcript/utterance.h"

namespace dictation {
namespace {

using nlohmann::json;

bool flag(const json& settings, const char* key, double def) { return config::get_f64(settings, key, def) >= 0.5; }

// A missing or non-string value falls back to the default combination.
std::string stored_hotkey(const json& settings) {
    const auto* v = config::find(settings, "dictation.hotkey");
    return v && v->is_string() ? v->get<std::string>() : "ctrl+shift+space";
}

// Holds the settings lock from read to save, so two edits made through here cannot overwrite each
// other's change. If the read fails, nothing is changed or saved.
lib::Status edit(const std::function<void(config::Config&)>& change) {
    std::lock_guard lock(config::settings_lock());
    auto settings = config::read_or_quarantine(config::config_path());
    if (!settings) return lib::fail(settings.error());
    change(*settings);
    return config::save(*settings);
}

}  // namespace

json settings() {
    const auto s = config::load();
    auto& d = lib::states().get<Dictation>();
    const auto choice = live_asr::AsrChoice::from_config();
    json out;
    out["enabled"] = flag(s, "dictation.enabled", 0);
    out["live_insert"] = flag(s, "dictation.live_insert", 0);
    out["clipboard"] = flag(s, "dictation.clipboard", 1);
    out["mode"] = hotkeys::mode_name(hotkeys::current_mode());
    out["commands"] = flag(s, "dictation.commands", 1);
    out["keep_history"] = flag(s, "dictation.keep_history", 1);
    out["hotkey"] = stored_hotkey(s);
    out["hotkeys"] = hotkeys::bindings(s);
    out["hotkey_defaults"] = hotkeys::defaults();
    // Created first so that a state without failures gives an empty object, not null.
    out["failures"] = json::object();
    for (const auto& [action, message] : lib::states().get<hotkeys::HotkeyState>().failures_copy())
        out["failures"][action] = message;
    out["active"] = d.running->load();
    out["model"] = choice.model;
    // No DirectML exists here: every engine computes on the CPU, whatever
    // device the settings ask for.
    out["device"] = "CPU";
    out["model_ready"] = models::is_asr_model_installed(choice.model);
    const auto loaded = d.live->loaded->read();
    out["loaded"] = loaded ? json(*loaded) : json(nullptr);
    const float rtf = d.live->rtf->read();
    // The same rule as the session loop's previews: unmeasured or at most 0.25. At 0.3 the page
    // learns that live text will not appear.
    out["live_text_ok"] = rtf == 0.0f || rtf <= 0.25f;
    out["rtf"] = transcript::float_json(d.live->rtf->read());
    return out;
}

lib::Result<json> set_dictation_enabled(lib::App& app, bool enabled) {
    // Saved before the stop, so an in-app start that checks the setting afterwards is refused.
    if (auto saved = edit([&](config::Config& c) { config::set_path(c, "dictation.enabled", enabled); }); !saved)
        return lib::fail(saved.error());
    if (!enabled) {
        auto& d = lib::states().get<Dictation>();
        d.request_stop();
        d.live->unload();
    }
    (void)hotkeys::register_all(app);
    return settings();
}

lib::Result<json> set_hotkey(lib::App& app, const std::string& which, const std::string& combo) {
    const auto* row = hotkeys::find_action(which);
    // Checked before the edit, so an unknown name writes nothing.
    if (!row) return lib::fail("неизвестная горячая клавиша: " + text::excerpt(which));
    // Makes the text valid UTF-8 before it goes into the JSON settings.
    const auto trimmed = text::trim(text::make_valid(combo));
    if (auto saved = edit([&](config::Config& c) { config::set_path(c, row->config_key, trimmed); }); !saved)
        return lib::fail(saved.error());
    (void)hotkeys::register_all(app);
    return settings();
}

}  // namespace dictation
