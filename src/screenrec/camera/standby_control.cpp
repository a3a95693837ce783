/*
 * Decides when the standby camera starts and ends, and turns its statuses into changes of the
 * preview bubble. An update sets the standby mode, raises the generation and starts detached
 * threads: one runs the camera unless it already runs, the other checks every second whether
 * anything needs it. Mode and generation tie them together: a watch of an older generation ends
 * itself, and outside standby mode a status changes no bubble.
 */
#include "screenrec/camera/standby_control.h"

#include <system_error>
#include <thread>

#include "busy/busy.h"
#include "campreview/bubble.h"
#include "capture/panel.h"
#include "capture/pick_state.h"
#include "capture/recording_prefs.h"
#include "config/config.h"
#include "lib/text.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "screenrec/starting.h"

namespace screenrec::camera {
namespace {

bool recording_under_way() { return busy::recording(); }

void start_watch(lib::App& app, std::uint64_t began) {
    try {
        lib::spawn_thread("vl-campreview-standby", [&app, began] { campreview::standby_watch(app, began); }).detach();
    } catch (const std::system_error&) {
        // Without its watch the standby ends with the panel's close.
    }
}

}  // namespace

void standby_update(lib::App& app) {
    const auto settings = config::load();
    if (!capture::recording_prefs(settings).camera || !capture::panel_visible(app)) return;
    if (recording_under_way() || is_starting.load()) return;
    // Standby set over Recording would let a later standby_off hide the recording's bubble.
    if (campreview::mode() == campreview::PreviewMode::Recording) return;
    campreview::set_mode(campreview::PreviewMode::Standby);
    campreview::dismissed.store(false);
    // Retires the watch before: with the generation going from 4 to 5, the watch that began at 4
    // returns at its next check.
    const std::uint64_t began = ++campreview::generation;
    // claim_standby compares names exactly, so a stray space would pass for another camera and
    // restart ffmpeg.
    const std::string device =
            text::trim(text::make_valid(config::get_str(settings, "recording.camera_device").value_or("")));
    if (const auto stop = claim_standby(device)) {
        try {
            lib::spawn_thread("vl-camera-standby", [&app, device, stop] {
                record_thread(device, stop, [&app](CameraStatus status, const std::string& text) {
                    // Only while the handle it began with is still the program's.
                    if (lib::installed_app() == &app) report_status(app, status, text);
                });
            }).detach();
        } catch (const std::system_error&) {
            // The claim filled the slot, but no thread will empty it; left so, the next update
            // would take it for a running standby.
            stop->store(true);
            stop_standby();
            campreview::show_panel(app);
        }
    } else {
        // A standby already running sends no new Opening, so the bubble is shown from here.
        campreview::show_panel(app);
    }
    start_watch(app, began);
}

void report_status(lib::App& app, CameraStatus status, const std::string&) {
    const auto mode = campreview::mode();
    // Handled before the mode test, since standby_off has already set Off by then. In other modes
    // the picture stays, as another ffmpeg may be writing it.
    if (status == CameraStatus::Ended) {
        if (mode == campreview::PreviewMode::Off) {
            std::error_code ignored;
            std::filesystem::remove(campreview::snapshot_path(), ignored);
        }
        return;
    }
    if (mode != campreview::PreviewMode::Standby) return;
    switch (status) {
        case CameraStatus::Opening:
            campreview::emit_note("");
            return campreview::show_panel(app);
        case CameraStatus::Live:
            return campreview::emit_note("");
        case CameraStatus::Failed:
            return campreview::emit_note("Камера не открылась — возможно, её занимает другая программа. Пробую снова…");
        case CameraStatus::Off:
            return campreview::standby_off(app);
        case CameraStatus::Ended:
            return;
    }
}

}  // namespace screenrec::camera

namespace campreview {

void standby_off(lib::App& app) {
    // The mode turns Off before the stop flag is raised, so that the Ended status that follows
    // finds Off and removes the picture. A second caller, or one that comes after a recording took
    // over, returns here.
    if (!change_mode(PreviewMode::Standby, PreviewMode::Off)) return;
    ++generation;
    screenrec::camera::stop_standby();
    emit_note("");
    hide_panel(app);
}

bool camera_still_wanted(lib::App& app) {
    if (screenrec::is_starting.load() || screenrec::starts_running.load() != 0) return true;
    {
        // Held for this read only, not during the window queries below.
        std::lock_guard lock(capture::pick_lock());
        if (capture::pick_state().targets) return true;
    }
    if (capture::panel_visible(app)) return true;
    // One selection window per monitor, "region-0" and "region-1" for two; a failed query counts
    // as not visible.
    for (std::size_t n = 0, count = app.monitors().size(); n < count; ++n)
        if (app.window_visible("region-" + std::to_string(n)).value_or(false)) return true;
    return screenrec::camera::recording_under_way();
}

void standby_watch(lib::App& app, std::uint64_t began) {
    int idle = 0;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (generation.load() != began || mode() != PreviewMode::Standby) return;
        if (lib::installed_app() != &app) return;
        if (const auto note = last_note(); !note.empty()) emit_note(note);
        if (camera_still_wanted(app)) {
            idle = 0;
            continue;
        }
        // With nothing needing the camera, idle goes 0, 1, 2 and the third check switches off,
        // about 3 s in. A shorter gap, as between the panel's close and a start, keeps it running.
        if (idle >= 2) {
            logs::info("камера до старта: панели и записи нет — выключаю");
            return standby_off(app);
        }
        ++idle;
    }
}

}  // namespace campreview
