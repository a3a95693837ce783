#include "app/run_events.h"

#include <string>

#include "busy/busy.h"
#include "compress/work_owner.h"
#include "dictation/dictation.h"
#include "ffmpeg/pausable.h"
#include "app/exit_tasks.h"
#include "app/main_window.h"
#include "lib/state_store.h"
#include "app/tray.h"
#include "logs/log.h"
#include "ui_close/close.h"
#include "video_export/queue.h"

namespace app {

bool busy_for_exit() {
    if (busy::recording()) return true;
    if (lib::states().get<dictation::Dictation>().running->load()) return true;
    auto& exports = video_export::export_queue();
    std::lock_guard lock(exports.lock);
    return exports.has_work();
}

void on_exit_requested(lib::App& app, lib::ExitRequest& request) {
    if (request.code == lib::kRestartCode) lib::restart_requested.store(true);
    if (!ui_close::installing_update.load()) {
        bool quitting = false;
        {
            auto& c = ui_close::coordinator();
            std::lock_guard lock(c.lock);
            quitting = c.quitting;
        }
        if (!quitting && app.has_window(main_window::kLabel)) {
            request.prevented = true;
            ui_close::request_main_close(app, ui_close::kQuit);
            return;
        }
    }
    if (!request.code) {
        if (keeps_running_in_tray() || !app.has_window(main_window::kLabel)) {
            request.prevented = true;
            return;
        }
    }
    if (!busy_for_exit()) return;
    if (!lib::exit_thread_started.exchange(true)) {
        request.prevented = true;
        start_exit_thread(app);
    }
}

void on_exit(lib::App& app) {
    // Before the flag stops them: the next start tells a compression the exit
    // cut from one a kill or a crash cut.
    compress::note_exit();
    lib::exiting.store(true);
    if (const auto interrupted = ffmpeg::compression_count(); interrupted > 0)
        logs::info("выход: сжатие остановлено, продолжится при следующем запуске (" + std::to_string(interrupted) +
                   " FFmpeg)");
    if (const auto tray = tray::state(); tray && tray->icon) tray->icon->set_visible(false);
    if (lib::restart_requested.load()) return;
    logs::info("выход");
    app.exit_process(0);
}

}  // namespace app
