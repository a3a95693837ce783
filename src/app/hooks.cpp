#include "app/hooks.h"

#include "app/core_answers.h"
#include "app/exit_tasks.h"
#include "app/main_window.h"
#include "app/run_events.h"
#include "app/tray.h"
#include "lib/app_hooks.h"
#include "overlay/window.h"
#include "regionframe/follow.h"
#include "regionframe/pill_drag.h"
#include "app/shortcuts.h"
#include "host/host.h"
#include "hotkeys/register.h"
#include "shell/asset_scope.h"
#include "shell/opener.h"
#include "shell/save_answers.h"
#include "shell/vlvideo.h"
#include "video_stream/hls_serve.h"

namespace app {

void install_hooks() {
    auto& hooks = lib::app_hooks();
    hooks.open_main_window = main_window::open;
    hooks.show_recording_in_tray = tray::set_recording_state;
    hooks.show_pause_in_tray = [](bool paused) {
        if (const auto tray = tray::state()) {
            tray::set_recording_tooltip(*tray, paused);
            tray::set_pause_item(*tray, paused);
        }
    };
    hooks.set_tray_visible = [](bool visible) {
        if (const auto tray = tray::state(); tray && tray->icon) tray->icon->set_visible(visible);
    };
    hooks.tray_hosted = [] {
        const auto tray = tray::state();
        return tray && tray->icon && tray->icon->hosted();
    };
    hooks.keeps_running_in_tray = keeps_running_in_tray;
    hooks.record_call = tray::record_call;
    hooks.toggle_pause = tray::toggle_pause;
    hooks.recording_runs = tray::recording_runs;
    hooks.stop_recording = tray::stop_recording;
    hooks.run_exit_tasks = run_exit_tasks;
    hooks.start_exit_thread = start_exit_thread;
    hooks.on_exit_requested = on_exit_requested;
    hooks.on_exit = on_exit;
    hooks.on_window_moved = regionframe::follow_plate;
    hooks.drag_window = regionframe::drag_pill;
    hooks.show_dictation_orb = [](lib::App& app) {
        overlay::ensure_window(app, "dictation", "dictation.html", "Диктовка", 188, 188, 0);
    };
    hotkeys::set_key_actions({on_dictate_key, run_recording_action});
    host::install({shell::allow_asset, shell::is_save_answer, shell::open_in_explorer});
    shell::set_vlvideo_handler(video_stream::scheme_handler);
    install_core_answers();
}

}  // namespace app
