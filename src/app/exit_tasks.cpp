#include "app/exit_tasks.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "busy/busy.h"
#include "calls/calls.h"
#include "calls/recording_control.h"
#include "config/config.h"
#include "dictation/dictation.h"
#include "events/events.h"
#include "jobs/app_state.h"
#include "jobs/kept_jobs.h"
#include "jobs/queue_keeper.h"
#include "lib/exit_flags.h"
#include "lib/state_store.h"
#include "lib/threads.h"
#include "watch/watch_settings.h"
#include "logs/log.h"
#include "compress/journal.h"
#include "compress/pause_state.h"
#include "platform/gui.h"
#include "platform/session_end.h"
#include "ui_close/close.h"
#include "app/run_events.h"

namespace app {
namespace {

// Only one road out runs: the session's end and the display's loss often come together.
std::atomic<bool> g_leaving{false};
constexpr auto kLastWordsTime = std::chrono::seconds(1);

void thaw_compression() {
    auto& pause = compress::pause_state();
    std::lock_guard lock(pause.lock);
    if (!pause.paused) return;
    pause.paused = false;
    if (compress::thaw_frozen(pause)) logs::info("сжатие разморожено перед выходом");
}

void cancel_exports(lib::App& app) {
    auto& clock = app.clock();
    const auto deadline = clock.now() + kExportStopTime;
    auto& exports = video_export::export_queue();
    std::vector<nlohmann::json> cancelled;
    {
        std::unique_lock lock(exports.lock);
        while (!exports.queue.empty()) {
            cancelled.push_back(export_cancel_payload(std::move(exports.queue.front())));
            exports.queue.pop_front();
        }
        for (const auto& status : cancelled) video_export::remember_recent(exports, status);
        if (exports.running_cancel) {
            logs::info("выход: прерываю выгрузку ролика");
            exports.running_cancel->store(true);
        }
        while (exports.running_cancel) {
            const auto now = clock.now();
            if (now >= deadline) {
                logs::warn("выход: выгрузка не успела убрать за собой");
                break;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            clock.wait_for(exports.wake, lock, left);
        }
    }
    for (const auto& status : cancelled) {
        try {
            events::emit("video:export", status);
        } catch (...) {
            // An undelivered status changes nothing about the exit.
        }
    }
}

void finish_dictation(lib::App& app) {
    auto& dictation = lib::states().get<dictation::Dictation>();
    if (!dictation.running->load()) return;
    logs::info("выход: доигрываю диктовку");
    dictation.request_stop();
    auto& clock = app.clock();
    const auto asked = clock.now();
    while (dictation.running->load() && clock.now() - asked < kDictationFinishTime) clock.sleep_for(kExitPoll);
}

// With `only_recording` an idle program leaves its windows alone: taking down
// indicators that are not there waits on the event loop, which a start's
// own work may hold for seconds.
void ask_call_recording_to_stop(lib::App& app, bool only_recording = false) {
    auto& calls = lib::states().get<calls::Calls>();
    if (calls.is_recording())
        logs::info(calls.recording_is_call() ? "выход: останавливаю запись созвона"
                                             : "выход: останавливаю запись экрана");
    else if (only_recording)
        return;
    calls::stop_call_recording(calls, app);
}

// `at_most` counts from `asked`, when the recording was told to stop. With
// `finish_left` a finish under way whose files are whole is waited for only
// kSessionEndFinishTime: mixing and transcribing a long call takes minutes,
// which the next start's recovery does as well.
void wait_for_call_files(lib::App& app, lib::Clock::time_point asked, std::chrono::seconds at_most,
                         bool finish_left = false) {
    auto& calls = lib::states().get<calls::Calls>();
    std::shared_ptr<std::atomic<bool>> finished;
    std::shared_ptr<std::atomic<bool>> files_closed;
    bool is_call = true;
    {
        std::lock_guard lock(calls.finishing_lock);
        finished = calls.finishing;
        files_closed = calls.finishing_files_closed;
        is_call = calls.finishing_is_call;
    }
    if (!finished || finished->load()) return;
    const std::string word = calls::log_prefix(is_call);
    logs::info(word + "жду, пока запись ляжет на диск");
    auto& clock = app.clock();
    for (;;) {
        if (finished->load()) return;
        if (finish_left && files_closed && files_closed->load() && clock.now() - asked >= kSessionEndFinishTime) {
            logs::info(word + "запись на диске, остальное доделает следующий запуск");
            return;
        }
        if (clock.now() - asked >= at_most) {
            logs::warn(word + "запись не успела сохраниться за отведённое время — выходим");
            return;
        }
        clock.sleep_for(kExitPoll);
    }
}

void stop_call_recording(lib::App& app) {
    ask_call_recording_to_stop(app);
    wait_for_call_files(app, app.clock().now(), kCallFilesTime);
}

// The road of a session's end did not end by `bound`. What hangs it may hang
// the log and the shell's last flush too: they get a moment, then the
// process ends without them.
void end_at_bound(lib::App& app, std::chrono::seconds bound) {
    std::this_thread::sleep_for(bound);
    try {
        lib::spawn_thread({}, [&app, bound] {
            logs::warn("выход: завершение не уложилось в " + std::to_string(bound.count()) + " с — выхожу как есть");
            app.exit_process(0);
        }).detach();
        std::this_thread::sleep_for(kLastWordsTime);
    } catch (const std::system_error&) {
        // No thread for the last words: the end comes without them.
    }
    std::_Exit(0);
}

}  // namespace

bool keeps_running_in_tray() {
    const auto settings = config::load();
    if (config::get_f64(settings, "dictation.enabled", 0) >= 0.5) return true;
    if (config::get_f64(settings, "calls.enabled", 0) >= 0.5) return true;
    return watch::watches_folder(settings);
}

void run_exit_tasks(lib::App& app) {
    thaw_compression();
    cancel_exports(app);
    finish_dictation(app);
    stop_call_recording(app);
    // A cancel the user gave just before: the compression stays cancelled.
    compress::journal_settle();
}

void run_session_end_tasks(lib::App& app) {
    // First, before a kill may follow: a recording being captured or
    // finished is told at the next start as closed by the session's end,
    // whatever of its finish the end cuts.
    calls::note_session_end(lib::states().get<calls::Calls>());
    auto& file_jobs = lib::states().get<jobs::AppState>();
    const auto cut = jobs::keep_jobs_for_next_start(file_jobs);
    // Closing the files takes a second or two, mixing and transcribing a long
    // call far longer than the session manager waits: they are left to the
    // next start's recovery, and the files are whole before the other waits.
    lib::states().get<calls::Calls>().leaving.store(true);
    const auto asked = app.clock().now();
    ask_call_recording_to_stop(app, true);
    jobs::mark_cut_jobs(cut);
    thaw_compression();
    cancel_exports(app);
    finish_dictation(app);
    wait_for_call_files(app, asked, kCallCloseTime, true);
    // What was queued while the program wound down.
    jobs::mark_cut_jobs(jobs::keep_jobs_for_next_start(file_jobs));
    compress::journal_settle();
}

void exit_after_tasks(lib::App& app) {
    run_exit_tasks(app);
    // The user's quit: what was queued is not taken up at the next start.
    jobs::forget_queue_at_quit();
    // The tasks have had their time: work still busy does not hold the exit again.
    lib::exit_thread_started.store(true);
    if (!app.request_exit(0)) app.exit_process(0);
}

void start_exit_thread(lib::App& app) {
    lib::App* handle = &app;
    lib::spawn_thread({}, [handle] { exit_after_tasks(*handle); }).detach();
}

void exit_when_display_lost(lib::App& app) {
    lib::App* handle = &app;
    platform::on_display_lost(
            [handle] {
                // The session's end is already on its way out: it ends the process.
                if (g_leaving.exchange(true))
                    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
                logs::warn("выход: связь с дисплеем потеряна — сохраняю начатое и завершаюсь");
                run_exit_tasks(*handle);
                logs::info("выход");
            },
            kDisplayLossExitTime);
}

std::chrono::seconds session_end_bound() {
    auto bound = kSessionEndQuietTime;
    if (busy::recording()) bound += kCallCloseTime;
    if (lib::states().get<dictation::Dictation>().running->load()) bound += kDictationFinishTime;
    {
        auto& exports = video_export::export_queue();
        std::lock_guard lock(exports.lock);
        if (exports.has_work()) bound += kExportStopTime;
    }
    return std::min(bound, kSessionEndLimit);
}

void exit_when_session_ends(lib::App& app) {
    lib::App* handle = &app;
    platform::on_session_end([handle](int signal) {
        // The display's loss is already on its way out: it ends the process.
        if (g_leaving.exchange(true)) return;
        // The session manager's patience is limited: whatever hangs, the
        // process ends within the bound of the work there was. Before
        // anything else of the road, the log's line included.
        const auto bound = session_end_bound();
        lib::spawn_thread({}, [handle, bound] { end_at_bound(*handle, bound); }).detach();
        logs::info("выход: " + platform::signal_name(signal) + " — сохраняю начатое и завершаюсь");
        // Quitting is decided: the page is not asked.
        {
            auto& c = ui_close::coordinator();
            std::lock_guard lock(c.lock);
            c.quitting = true;
        }
        run_session_end_tasks(*handle);
        // The run loop's last event, here: the loop may be busy or gone.
        on_exit(*handle);
        handle->exit_process(0);
    });
}

nlohmann::json export_cancel_payload(video_export::QueuedExport job) {
    auto status = video_export::status_json(job.id, job.key, "cancelled", 0, std::nullopt);
    status["reason"] = "Выход из программы.";
    return status;
}

}  // namespace app
