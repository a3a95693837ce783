#include "commands/call_commands.h"

#include <ctime>

#include "appicon/appicon.h"
#include "calls/call_control.h"
#include "calls/call_detect.h"
#include "calls/call_window.h"
#include "calls/recording_control.h"
#include "calls/rule_commands.h"
#include "commands/args.h"
#include "commands/off_main.h"
#include "config/config.h"
#include "offload/offload.h"
#include "lib/state_store.h"
#include "recwin/navigate.h"
#include "regionframe/state.h"
#include "screenrec/windows/call_video.h"
#include "sounds/sounds.h"

namespace commands {

namespace {

calls::Calls& call_state() { return lib::states().get<calls::Calls>(); }

// Starts a sound-only call recording under the pill's names; null or the engine's sentence.
lib::Result<nlohmann::json> start_sound(const std::optional<std::string>& app_name) {
    auto& calls = call_state();
    const auto [name, exe] = calls::recording_names(calls, app_name);
    const auto started = calls::start_call_recording(calls, lib::app(), name, exe, calls::CaptureTarget::audio(), true,
                                                     std::nullopt);
    if (!started) return lib::fail(started.error());
    return nlohmann::json(nullptr);
}

}  // namespace

void cmd_calls_status(CommandCall&& call) { call.reply.resolve(calls::status(call_state())); }

void cmd_set_call_rule(CommandCall&& call) {
    const auto exes = read_arg<std::vector<std::string>>(call, "exes");
    if (!exes) return call.reply.reject(exes.error());
    const auto rule = read_arg<std::string>(call, "rule");
    if (!rule) return call.reply.reject(rule.error());
    answer(call, calls::set_call_rule(call_state(), *exes, *rule));
}

void cmd_remove_call_app(CommandCall&& call) {
    const auto exes = read_arg<std::vector<std::string>>(call, "exes");
    if (!exes) return call.reply.reject(exes.error());
    answer(call, calls::remove_call_app(call_state(), *exes));
}

void cmd_call_app_id_for_path(CommandCall&& call) {
    const auto path = read_arg<std::string>(call, "path");
    if (!path) return call.reply.reject(path.error());
    const auto exe = calls::call_app_id_for_path(*path);
    if (!exe) return call.reply.reject(exe.error());
    call.reply.resolve(*exe);
}

void cmd_set_calls_enabled(CommandCall&& call) {
    const auto enabled = read_arg<bool>(call, "enabled");
    if (!enabled) return call.reply.reject(enabled.error());
    answer(call, calls::set_calls_enabled(call_state(), lib::app(), *enabled));
}

void cmd_calls_snooze(CommandCall&& call) {
    const auto period = read_arg<std::string>(call, "period");
    if (!period) return call.reply.reject(period.error());
    answer(call, calls::calls_snooze(call_state(), lib::app(), *period, std::time(nullptr)));
}

void cmd_calls_dismiss(CommandCall&& call) {
    calls::calls_dismiss(call_state(), lib::app());
    call.reply.resolve(nullptr);
}

void cmd_calls_mic_processes(CommandCall&& call) {
    call.reply.resolve(call_detect::mic_processes(config::load(), call_detect::active_call_apps()));
}

void cmd_calls_start(CommandCall&& call) {
    const auto app_name = read_arg<std::optional<std::string>>(call, "appName");
    if (!app_name) return call.reply.reject(app_name.error());
    answer_off_main(std::move(call), [name = *app_name] { return start_sound(name); });
}

// The video start falls back to sound and warns the user itself; a recording
// already running is the one failure the pill hears, as from the sound start.
void cmd_calls_start_video(CommandCall&& call) {
    answer_off_main(std::move(call), []() -> lib::Result<nlohmann::json> {
        if (call_state().is_recording()) return lib::fail("запись уже идёт");
        const auto [name, exe] = calls::recording_names(call_state(), std::nullopt);
        screenrec::windows::call_window_video(lib::app(), name, exe);
        return nlohmann::json(nullptr);
    });
}

void cmd_calls_stop(CommandCall&& call) {
    calls::stop_call_recording(call_state(), lib::app());
    call.reply.resolve(nullptr);
}

void cmd_call_set_expanded(CommandCall&& call) {
    const auto expanded = read_arg<bool>(call, "expanded");
    if (!expanded) return call.reply.reject(expanded.error());
    calls::update_call_window(lib::app(),
                              *expanded ? calls::CallWindowLayout::Expanded : calls::CallWindowLayout::Collapsed);
    call.reply.resolve(nullptr);
}

void cmd_play_sound(CommandCall&& call) {
    const auto name = read_arg<std::string>(call, "name");
    if (!name) return call.reply.reject(name.error());
    sounds::play(sounds::cue_named(*name));
    call.reply.resolve(nullptr);
}

void cmd_calls_set_paused(CommandCall&& call) {
    const auto paused = read_arg<bool>(call, "paused");
    if (!paused) return call.reply.reject(paused.error());
    answer(call, calls::set_paused(call_state(), lib::app(), *paused));
}

void cmd_call_overlay_hide(CommandCall&& call) {
    calls::close_call_window(lib::app());
    call.reply.resolve(nullptr);
}

void cmd_open_history(CommandCall&& call) {
    auto& app = lib::app();
    calls::close_call_window(app);
    recwin::navigate_main(app, "кнопка «Открыть» в плашке созвона", {{"screen", "history"}});
    call.reply.resolve(nullptr);
}

// Icons are a nicety beside the names: once the list is read, lookups that
// cannot run or that break leave the page with its letters, never an error.
void cmd_app_icons(CommandCall&& call) {
    const auto exes = read_arg<std::vector<std::string>>(call, "exes");
    if (!exes) return call.reply.reject(exes.error());
    spawn_task_or(std::move(call), nlohmann::json::object(), [names = *exes](CommandCall& c) {
        const auto found = offload::run<nlohmann::json>([names]() -> lib::Result<nlohmann::json> {
                               return appicon::icons_for(names);
                           }).get();
        c.reply.resolve(found ? *found : nlohmann::json::object());
    });
}

// A page has drawn itself: its window's shape may show (see `shown_once_painted`).
void cmd_overlay_painted(CommandCall&& call) {
    lib::app().mark_painted(call.label());
    call.reply.resolve(nullptr);
}

// A pill saves only its own place: the page of one pill cannot move another.
void cmd_overlay_save_pos(CommandCall&& call) {
    const auto label = read_arg<std::string>(call, "label");
    if (!label) return call.reply.reject(label.error());
    const auto x = read_arg<std::int32_t>(call, "x");
    if (!x) return call.reply.reject(x.error());
    const auto y = read_arg<std::int32_t>(call, "y");
    if (!y) return call.reply.reject(y.error());
    constexpr std::int32_t kFarOff = -10000;
    const bool pill = *label == "call" || *label == "dictation";
    if (!pill || *label != call.label() || *x < kFarOff || *y < kFarOff) return call.reply.resolve(nullptr);
    // Beside a recorded region the call pill stands where the frame put it,
    // not where the user wants it.
    if (*label == "call" && regionframe::region_state()) return call.reply.resolve(nullptr);
    answer(call, config::update([&](config::Config& settings) {
               config::set_path(settings, "overlay." + *label + "_pos", nlohmann::json::array({*x, *y}));
           }));
}

}  // namespace commands
