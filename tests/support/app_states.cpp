#include "support/app_states.h"

#include <csignal>

#include "audio_in/levels.h"
#include "calls/calls.h"
#include "jobs/app_state.h"
#include "jobs/queue_keeper.h"
#include "dictation/dictation.h"
#include "hotkeys/hotkey_state.h"
#include "app/hooks.h"
#include "app/run_events.h"
#include "lib/state_store.h"
#include "app/tray.h"
#include "compress/pause_state.h"
#include "ui_close/coordinator.h"
#include "updater/update_state.h"
#include "video_export/queue.h"

namespace testsupport {
namespace {

// The rooms below the top reach the main window, the tray and the exit through
// these, in every test as in the program.
const bool kHooksInstalled = (app::install_hooks(), true);
// A reader of a pipe that went away (a filter stage, ffmpeg) is an error of
// the write in every test as in the program, not a signal that ends the test.
const bool kBrokenPipesIgnored = (std::signal(SIGPIPE, SIG_IGN), true);

template <class T>
T& ensure() {
    if (!lib::states().has<T>()) lib::states().manage(std::make_shared<T>());
    return lib::states().get<T>();
}

}  // namespace

void reset_app_states() {
    {
        auto& c = ensure<ui_close::Coordinator>();
        std::lock_guard lock(c.lock);
        c.deadline.reset();
        c.request_id = 0;
        c.mode = ui_close::kCloseWindow;
        c.request_counter = 0;
        c.quitting = false;
    }
    {
        auto& calls = ensure<calls::Calls>();
        std::scoped_lock lock(calls.finishing_lock, calls.active_lock, calls.detected_lock, calls.asked_app_lock,
                              calls.dismissed_app_lock, calls.last_saved_lock);
        calls.finishing.reset();
        calls.active.reset();
        calls.detected.reset();
        calls.asked_app.reset();
        calls.dismissed_app.reset();
        calls.last_saved.reset();
    }
    {
        auto& d = ensure<dictation::Dictation>();
        d.running->store(false);
        std::lock_guard lock(d.active_lock);
        d.active.reset();
    }
    {
        // A new run's queue: kept on disk only once its start takes up the last run's.
        (void)jobs::stop_keeping_queue();
        auto& app = ensure<jobs::AppState>();
        app.queue_kept_for_exit.store(false);
        std::scoped_lock lock(app.queue_lock, app.current_job_lock, app.failures_lock);
        app.queue.clear();
        app.current_job.reset();
        app.failures.clear();
    }
    {
        auto& pending = ensure<updater::PendingUpdate>();
        updater::set_status(pending, "idle", "", "");
        std::lock_guard lock(pending.downloaded_lock);
        pending.downloaded.reset();
    }
    ensure<hotkeys::HotkeyState>();
    {
        auto& exports = video_export::export_queue();
        std::lock_guard lock(exports.lock);
        exports.queue.clear();
        exports.running_cancel.reset();
        exports.recent.clear();
    }
    {
        auto& pause = compress::pause_state();
        std::lock_guard lock(pause.lock);
        pause.paused = false;
        pause.pid = 0;
    }
    levels::stop_mic_monitor();
    levels::stop_sys_monitor();
    tray::set_state(nullptr);
    ui_close::installing_update.store(false);
    lib::exiting.store(false);
    lib::restart_requested.store(false);
    lib::exit_thread_started.store(false);
}

}  // namespace testsupport
