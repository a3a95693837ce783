#include "commands/maintenance.h"

#include "jobs/app_state.h"
#include "app/exit_tasks.h"
#include "app/run_events.h"
#include "lib/state_store.h"
#include "lib/threads.h"
#include "models/components.h"

namespace commands {

void download_models_thread(lib::App&) {
    models::ComponentsGuard release;
    // The pages learn the outcome from "models:done"; the result is not needed here.
    (void)models::ensure_components(models::kAllComponents);
}

lib::Status start_download_models(lib::App& app) {
    auto& state = lib::states().get<AppState>();
    bool expected = false;
    if (!state.components_busy.compare_exchange_strong(expected, true)) return lib::fail(kDownloadBusy);
    try {
        lib::spawn_thread({}, [&app] { download_models_thread(app); }).detach();
    } catch (...) {
        models::notify_components();
        throw;
    }
    return {};
}

void restart_app_thread(lib::App& app) {
    lib::run_exit_tasks(app);
    // A refused request means the run loop is gone; the program keeps running.
    (void)app.request_exit(lib::kRestartCode);
}

void start_restart_app(lib::App& app) {
    lib::spawn_thread({}, [&app] { restart_app_thread(app); }).detach();
}

}  // namespace commands
