#include "watch/watch.h"

#include <chrono>
#include <thread>

#include "jobs/app_state.h"
#include "config/config.h"
#include "watch/watch_settings.h"
#include "lib/state_store.h"
#include "lib/threads.h"

namespace watch {

void spawn(lib::App& app, const std::filesystem::path& folder) {
    const auto generation = lib::states().get<jobs::AppState>().watch_generation.load();
    lib::App* handle = &app;
    lib::spawn_thread({}, [handle, folder, generation] { run(*handle, folder, generation); }).detach();
}

void restart(lib::App& app) {
    lib::states().get<jobs::AppState>().watch_generation.fetch_add(1);
    const auto settings = config::load();
    if (!settings.is_object()) return;
    const auto folder = settings.find("watch_folder");
    if (folder == settings.end() || !folder->is_string() || folder->get_ref<const std::string&>().empty()) return;
    if (!watch::watch_enabled(settings)) return;
    spawn(app, std::filesystem::path(folder->get<std::string>()));
}

void run(lib::App&, std::filesystem::path, std::uint64_t generation) {
    // Noticing new files belongs to the intake subsystem; until it is in place
    // the watcher only keeps its place until it is replaced.
    auto& app_state = lib::states().get<jobs::AppState>();
    while (app_state.watch_generation.load() == generation) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace watch
