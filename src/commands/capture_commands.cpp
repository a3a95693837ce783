/*
 * Answers the pages' requests about the capture panel, the window picking, the camera and
 * microphone choice and the level meters. A handler that takes arguments reads them first and
 * rejects on the first bad one, before anything is changed. Quick work is answered directly; the
 * rest moves the call into spawn_task or answer_off_main, and the lambda then finishes the reply.
 * After that move the handler must not touch the call again, which is why the argument checks come
 * before it.
 */
#include "commands/capture_commands.h"

#include "audio_in/levels.h"
#include "calls/calls.h"
#include "capture/camera_choice.h"
#include "capture/mic_meter.h"
#include "capture/panel.h"
#include "capture/recording_prefs.h"
#include "capture/pick.h"
#include "commands/args.h"
#include "commands/off_main.h"
#include "lib/state_store.h"
#include "screenrec/camera/standby_control.h"
#include "screenrec/starting.h"

namespace commands {

// The configuration is loaded anew on each request, so the reply follows the saved settings and
// not a copy kept here.
void cmd_capture_state(CommandCall&& call) {
    call.reply.resolve(capture::prefs_json(capture::recording_prefs(config::load())));
}

void cmd_capture_set(CommandCall&& call) {
    const auto key = read_arg<std::string>(call, "key");
    if (!key) return call.reply.reject(key.error());
    const auto on = read_arg<bool>(call, "on");
    if (!on) return call.reply.reject(on.error());
    // The switch call hands back the resulting preferences, so the page gets the same JSON shape
    // as from cmd_capture_state and needs no second request.
    const auto prefs = capture::set_panel_switch(lib::app(), *key, *on);
    if (!prefs) return call.reply.reject(prefs.error());
    call.reply.resolve(capture::prefs_json(*prefs));
}

// The reply is null whether or not the panel was opened, so a page cannot learn from it that a
// running recording kept the panel closed.
void cmd_capture_open(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        // Not while a recording runs or a screen recording is being started.
        if (!lib::states().get<calls::Calls>().is_recording() && !screenrec::is_starting.load()) {
            capture::close_pick_windows(lib::app());
            capture::open_panel(lib::app());
        }
        c.reply.resolve(nullptr);
    });
}

void cmd_capture_pick(CommandCall&& call) {
    auto kind = read_arg<std::string>(call, "kind");
    if (!kind) return call.reply.reject(kind.error());
    // The string is moved into the lambda because this function's locals may be gone by the time
    // the lambda runs.
    answer_off_main(std::move(call), [kind = std::move(*kind)]() -> lib::Result<nlohmann::json> {
        if (auto started = capture::start_pick(lib::app(), kind); !started) return lib::fail(started.error());
        return nlohmann::json(nullptr);
    });
}

// The view depends on which window asks, so the caller's label is the only input.
void cmd_capture_pick_view(CommandCall&& call) { call.reply.resolve(capture::pick_view(call.label())); }

void cmd_capture_pick_click(CommandCall&& call) {
    answer_off_main(std::move(call), []() -> lib::Result<nlohmann::json> {
        capture::pick_click(lib::app());
        return nlohmann::json(nullptr);
    });
}

void cmd_capture_pick_cancel(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        capture::cancel_pick(lib::app());
        c.reply.resolve(nullptr);
    });
}

void cmd_capture_close(CommandCall&& call) {
    capture::hide_panel(lib::app());
    // Hiding the panel does not by itself end the camera's standby here, so it is switched off as
    // a separate step.
    campreview::standby_off(lib::app());
    call.reply.resolve(nullptr);
}

void cmd_capture_list(CommandCall&& call) {
    // Two layers: the check below tests whether the read succeeded, while the optional inside may
    // still be empty and is handed to the panel as it is.
    const auto list = read_arg<std::optional<capture::ListRect>>(call, "list");
    if (!list) return call.reply.reject(list.error());
    // Only the panel's own page shapes the panel.
    if (call.label() == capture::kPanelLabel) (void)capture::shape_panel(lib::app(), *list);
    call.reply.resolve(nullptr);
}

void cmd_camera_devices(CommandCall&& call) {
    const auto refresh = read_arg<std::optional<bool>>(call, "refresh");
    if (!refresh) return call.reply.reject(refresh.error());
    // An absent flag counts as false. The check above tests the read and not the flag: a page
    // sending refresh = false passes it and gets false here, not a rejection.
    answer_off_main(std::move(call), [refresh = refresh->value_or(false)]() -> lib::Result<nlohmann::json> {
        return capture::camera_devices_json(refresh);
    });
}

void cmd_rec_set_camera(CommandCall&& call) {
    auto name = read_arg<std::string>(call, "name");
    if (!name) return call.reply.reject(name.error());
    answer_off_main(std::move(call), [name = std::move(*name)]() -> lib::Result<nlohmann::json> {
        if (auto chosen = capture::choose_camera(lib::app(), name); !chosen) return lib::fail(chosen.error());
        return nlohmann::json(nullptr);
    });
}

void cmd_mic_devices(CommandCall&& call) { answer(call, capture::mic_devices_json()); }

void cmd_rec_set_mic(CommandCall&& call) {
    const auto id = read_arg<std::string>(call, "id");
    if (!id) return call.reply.reject(id.error());
    // The choice is made before answer is called, so the id can stay a local here, unlike the
    // camera name above.
    answer(call, capture::choose_microphone(lib::app(), *id));
}

// Starting a meter can fail, so its result goes through answer; stopping has no result to report
// and resolves with null.
void cmd_mic_monitor_start(CommandCall&& call) { answer(call, levels::start_mic_monitor()); }

void cmd_mic_monitor_stop(CommandCall&& call) {
    levels::stop_mic_monitor();
    call.reply.resolve(nullptr);
}

void cmd_sys_monitor_start(CommandCall&& call) { answer(call, levels::start_sys_monitor()); }

void cmd_sys_monitor_stop(CommandCall&& call) {
    levels::stop_sys_monitor();
    call.reply.resolve(nullptr);
}

}  // namespace commands
