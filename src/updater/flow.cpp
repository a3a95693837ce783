#include "updater/flow.h"

#include "busy/busy.h"
#include "calls/calls.h"
#include "jobs/app_state.h"
#include "dictation/dictation.h"
#include "events/events.h"
#include "lib/state_store.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "ui_close/close.h"
#include "updater/update_state.h"
#include "video_export/queue.h"

namespace updater {

void run(lib::App&) {
    // On Linux the program and its updates come from the system's packages,
    // and no signing key exists that could prove a package of ours genuine:
    // nothing is looked up or downloaded, the user is told where updates come from.
    logs::info(std::string("updater: ") + kSystemPackagesText);
    events::emit("update:error", {{"message", kSystemPackagesText}});
}

void spawn_check(lib::App& app) {
    lib::App* handle = &app;
    lib::spawn_thread({}, [handle] { run(*handle); }).detach();
}

std::string busy_reason(lib::App&) {
    auto& calls = lib::states().get<calls::Calls>();
    if (calls.is_recording())
        return "Идёт запись созвона. Мы остановим её и сохраним расшифровку, но дальше созвон писаться не будет.";
    if (lib::states().get<dictation::Dictation>().running->load())
        return "Идёт диктовка. Мы её завершим и вставим надиктованное.";
    if (busy::app_busy(lib::states().get<jobs::AppState>())) return "Файл ещё обрабатывается — прогресс потеряется.";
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
