/*
 * Every answer is installed as a callback, so installing asks nothing of a subsystem. The
 * callbacks read live state when called: the state store, the export queue under its lock, a pause
 * counter, or settings loaded anew each time.
 */
#include "app/core_answers.h"

#include <mutex>
#include <string>
#include <vector>

#include "audio_in/levels.h"
#include "busy/busy.h"
#include "calls/calls.h"
#include "compress/pause_holders.h"
#include "config/config.h"
#include "hotkeys/register.h"
#include "jobs/app_state.h"
#include "jobs/job_records.h"
#include "lib/state_store.h"
#include "onboarding/deferred.h"
#include "ui_close/subsystems.h"
#include "updater/install.h"
#include "video_export/queue.h"
#include "watch/watch.h"
#include "watch/watch_settings.h"

namespace app {
namespace {

// Holds the queue's lock only for the check, so the answer is a snapshot: an export may start or
// end right after it.
bool exports_in_work() {
    auto& exports = video_export::export_queue();
    std::lock_guard lock(exports.lock);
    return exports.has_work();
}

// A mode that never registered the queue has nothing in work.
std::vector<std::string> queued_file_names() {
    if (!lib::states().has<jobs::AppState>()) return {};
    return jobs::names_in_work(lib::states().get<jobs::AppState>());
}

}  // namespace

void install_core_answers() {
    // Unlike queued_file_names, the first two answers take their state without asking whether it
    // is registered, so they count on register_states having run before anyone calls them.
    busy::install({
            .recording = [] { return lib::states().get<calls::Calls>().recording_or_saving(); },
            .jobs_running = [] { return lib::states().get<jobs::AppState>().busy(); },
            .compression_paused = [] { return compress::pause_holders.load() > 0; },
    });
    ui_close::install({
            .export_in_work = exports_in_work,
            .files_in_work = queued_file_names,
            .install_update = updater::install_downloaded,
            .stop_level_meters =
                    [] {
                        levels::stop_mic_monitor();
                        levels::stop_sys_monitor();
                    },
            .watching_folder = [] { return watch::watches_folder(config::load()); },
    });
    onboarding::set_deferred_features(
            {.restart_folder_watch = watch::restart, .register_shortcuts = hotkeys::register_all});
}

}  // namespace app
