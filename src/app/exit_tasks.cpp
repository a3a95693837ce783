#include "app/exit_tasks.h"

#include <atomic>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "busy/busy.h"
#include "calls/calls.h"
#include "calls/recording_control.h"
#include "config/config.h"
#include "dictation/dictation.h"
#include "events/events.h"
#include "lib/exit_flags.h"
#include "lib/state_store.h"
#include "lib/threads.h"
#include "watch/watch_settings.h"
#include "logs/log.h"
#include "compress/pause_state.h"
#include "platform/gui.h"
#include "platform/session_end.h"
#include "ui_close/close.h"
#include "app/run_events.h"

namespace app {
namespace {

// Only one road out runs: the session's end and the display's loss often come together.
std::atomic<bool> g_leaving{false};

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

void stop_call_recording(lib::App& app) {
    auto& calls = lib::states().get<calls::Calls>();
    if (calls.is_recording()) logs::info("выход: останавливаю запись созвона");
    calls::stop_call_recording(calls, app);
    std::shared_ptr<std::atomic<bool>> finished;
    {
        std::lock_guard lock(calls.finishing_lock);
        finished = calls.finishing;
    }
    if (!finished || finished->load()) return;
    logs::info("созвон: жду, пока запись ляжет на диск");
    auto& clock = app.clock();
    const auto started = clock.now();
    for (;;) {
        if (finished->load()) return;
        if (clock.now() - started >= kCallFilesTime) {
            logs::warn("созвон: запись не успела сохраниться за отведённое время — выходим");
            return;
        }
        clock.sleep_for(kExitPoll);
    }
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
}

void exit_after_tasks(lib::App& app) {
    run_exit_tasks(app);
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
    if (busy::recording()) bound += kCallFilesTime;
    if (lib::states().get<dictation::Dictation>().running->load()) bound += kDictationFinishTime;
    {
        auto& exports = video_export::export_queue();
        std::lock_guard lock(exports.lock);
        if (exports.has_work()) bound += kExportStopTime;
    }
    return bound;
}

void exit_when_session_ends(lib::App& app) {
    lib::App* handle = &app;
    platform::on_session_end([handle](int signal) {
        // The display's loss is already on its way out: it ends the process.
        if (g_leaving.exchange(true)) return;
        logs::info("выход: " + platform::signal_name(signal) + " — сохраняю начатое и завершаюсь");
        // The session manager's patience is limited: whatever hangs, the
        // process ends within the bound of the work there was.
        const auto bound = session_end_bound();
        lib::spawn_thread({}, [handle, bound] {
            std::this_thread::sleep_for(bound);
            logs::warn("выход: завершение не уложилось в " + std::to_string(bound.count()) + " с — выхожу как есть");
            handle->exit_process(0);
        }).detach();
        // Quitting is decided: the page is not asked.
        {
            auto& c = ui_close::coordinator();
            std::lock_guard lock(c.lock);
            c.quitting = true;
        }
        run_exit_tasks(*handle);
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
