/*
 * Takes the downloaded update out of the shared record, runs its installer and, when that returns
 * an error, puts the update back so it can be tried again.
 */
#include "updater/install.h"

#include <memory>
#include <mutex>

#include "lib/app_hooks.h"
#include "logs/log.h"
#include "ui_close/coordinator.h"
#include "updater/update_state.h"

namespace updater {

lib::Status install_downloaded(lib::App& app) {
    std::shared_ptr<DownloadedUpdate> update;
    auto& pending = pending_update();
    {
        std::lock_guard lock(pending.downloaded_lock);
        // The swap empties the record, so a second call meanwhile gets the error below instead of
        // a second installer, and the lock is not held during the install.
        update.swap(pending.downloaded);
    }
    if (!update) return lib::fail("обновление ещё не скачано");
    lib::app_hooks().run_exit_tasks(app);
    ui_close::installing_update.store(true);
    lib::app_hooks().set_tray_visible(false);
    const lib::Status installed = update->install ? update->install(update->bytes)
                                                  : lib::Status(lib::fail("установщик обновления недоступен"));
    if (installed) return {};
    lib::app_hooks().set_tray_visible(true);
    ui_close::installing_update.store(false);
    {
        std::lock_guard lock(pending.downloaded_lock);
        pending.downloaded = update;
    }
    // Called after downloaded_lock is released, because set_status takes text_lock itself.
    set_status(pending, "ready", update->version, update->notes);
    logs::error("updater install: " + installed.error());
    return lib::fail(installed.error());
}

}  // namespace updater
