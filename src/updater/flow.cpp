#include "updater/flow.h"

#include <atomic>
#include <system_error>

#include "busy/busy.h"
#include "calls/calls.h"
#include "dictation/dictation.h"
#include "events/events.h"
#include "lib/state_store.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "ui_close/close.h"
#include "updater/update_state.h"
#include "video_export/queue.h"

namespace updater {

namespace {

// Set before a flow starts (on its thread or not), cleared when it ends.
std::atomic<bool> g_flow_running{false};

void run_flow() {
    // On Linux the program and its updates come from the system's packages,
    // and no signing key exists that could prove a package of ours genuine:
    // nothing is looked up or downloaded, the user is told where updates come from.
    logs::info(std::string("updater: ") + kSystemPackagesText);
    events::emit("update:error", {{"message", kSystemPackagesText}});
    g_flow_running.store(false);
}

}  // namespace

bool run(lib::App&) {
    if (g_flow_running.exchange(true)) return false;
    run_flow();
    return true;
}

bool spawn_check(lib::App&) {
    if (g_flow_running.exchange(true)) return false;
    try {
        lib::spawn_thread({}, [] { run_flow(); }).detach();
    } catch (const std::system_error& e) {
        logs::warn(std::string("updater: поток проверки не запустился: ") + e.what());
        g_flow_running.store(false);
        return false;
    }
    return true;
}

std::string busy_reason(lib::App&) {
    auto& calls = lib::states().get<calls::Calls>();
    if (calls.is_recording())
        return "Идёт запись созвона. Мы остановим её и сохраним расшифровку, но дальше созвон писаться не будет.";
    if (lib::states().get<dictation::Dictation>().running->load())
        return "Идёт диктовка. Мы её завершим и вставим надиктованное.";
    if (busy::jobs_running()) return "Файл ещё обрабатывается — прогресс потеряется.";
    auto& exports = video_export::export_queue();
    std::lock_guard lock(exports.lock);
    if (exports.has_work()) return "Идёт выгрузка ролика — она прервётся, выгрузить можно будет заново.";
    return {};
}

lib::Status apply_downloaded(lib::App& app) {
    auto& pending = pending_update();
    {
        std::lock_guard lock(pending.downloaded_lock);
        if (!pending.downloaded) return lib::fail("обновление ещё не скачано");
    }
    ui_close::request_main_close(app, ui_close::kInstallUpdate);
    return {};
}

}  // namespace updater
