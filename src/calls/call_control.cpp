/*
 * Carries out the user's decisions about calls: switching detection, pausing a program, dismissing
 * one call and naming a recording. The settings are saved first and the shared Calls state and the
 * pill window changed afterwards, so a failed save returns its error with both untouched. The
 * marks left in dismissed_app and the stored pauses are what announce_call later consults.
 */
#include "calls/call_control.h"

#include "calls/call_window.h"
#include "calls/recording_control.h"
#include "calls/rule_commands.h"
#include "calls/rules.h"
#include "calls/status.h"
#include "config/config.h"
#include "lib/text.h"
#include "logs/log.h"

namespace calls {

namespace {

// set_calls_enabled closes the window without this check, because it has already asked the
// recording to stop.
void close_pill_unless_recording(Calls& calls, lib::App& app) {
    if (!calls.is_recording()) close_call_window(app);
}

}  // namespace

lib::Result<nlohmann::json> set_calls_enabled(Calls& calls, lib::App& app, bool enabled) {
    const auto saved =
            config::update([&](config::Config& settings) { config::set_path(settings, "calls.enabled", enabled); });
    if (!saved) return lib::fail(saved.error());
    if (!enabled) {
        if (calls.is_recording()) stop_call_recording(calls, app);
        close_call_window(app);
    }
    return status(calls);
}

lib::Status calls_snooze(Calls& calls, lib::App& app, const std::string& period, std::time_t now) {
    // Stays empty for "never", and that choice below selects the Off rule instead of a timed
    // pause.
    std::optional<std::int64_t> until;
    if (period != "never") {
        const auto end = snooze_end(period, now);
        if (!end) return lib::fail(end.error());
        until = *end;
    }
    const auto detected = calls.current_status();
    // With no detected program there is nothing to store; the pill is put away and the call
    // succeeds.
    if (!detected) {
        calls.set_current(std::nullopt);
        close_pill_unless_recording(calls, app);
        return {};
    }
    const auto names = snooze_names(*detected);
    const auto saved = config::update([&](config::Config& settings) {
        if (until)
            store_snooze(settings, names, *until, static_cast<std::int64_t>(now));
        else
            save_rules(settings, names, CallRule::Off);
    });
    if (!saved) return saved;
    if (until) {
        logs::info("созвон " + detected->second + ": пауза «" + period + "»");
    } else {
        logs::info("созвон " + detected->second + ": «Не писать никогда» — программа больше не выбрана");
        // Only "never" marks the program as dismissed. A timed pause needs no mark, since
        // announce_call checks the stored end time itself.
        std::lock_guard lock(calls.dismissed_app_lock);
        calls.dismissed_app = detected->first;
    }
    calls.set_current(std::nullopt);
    close_pill_unless_recording(calls, app);
    return {};
}

void calls_dismiss(Calls& calls, lib::App& app) {
    calls.set_current(std::nullopt);
    // During a recording a dismissal only clears the current call: the program is not marked and
    // the window stays.
    if (calls.is_recording()) return;
    if (const auto detected = calls.current_status()) {
        std::lock_guard lock(calls.dismissed_app_lock);
        calls.dismissed_app = detected->first;
    }
    close_pill_unless_recording(calls, app);
}

// The exe comes from detection even when the page sends a name: "Планёрка" with zoom.exe detected
// gives that name with zoom.exe, and with nothing detected the exe is empty. Trimming serves only
// the blank test; the name is returned as sent.
std::pair<std::string, std::string> recording_names(Calls& calls, const std::optional<std::string>& app_name) {
    const auto detected = calls.current_status();
    const std::string exe = detected ? detected->first : std::string();
    if (app_name && !text::trim(*app_name).empty()) return {*app_name, exe};
    return {detected ? detected->second : std::string("Созвон"), exe};
}

}  // namespace calls
