#include "watch/watch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "compress/encoders.h"
#include "config/config.h"
#include "jobs/app_state.h"
#include "jobs/enqueue.h"
#include "lib/state_store.h"
#include "lib/threads.h"
#include "watch/watch_settings.h"
#include "logs/log.h"
#include "platform/folder_events.h"
#include "video_stream/preview_ext.h"
#include "watch/seen.h"

namespace watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kTick = 250ms;

// A media file of the user's, not one of the compression's own outputs or
// work files that appear beside the source in the same folder.
bool is_candidate(const fs::path& file, const config::Config& settings) {
    return preview::is_video_ext(file) && !compress::is_compression_output(file, compress::output_suffix(settings));
}

// What the settings page chose for watched files, in the form of the job's action.
std::string action_of(const config::Config& settings) {
    const auto chosen = config::get_str(settings, "watch.action").value_or("transcribe");
    if (chosen == "both") return "both";
    if (chosen != "compress") return "transcribe";
    const double height = std::round(config::get_f64(settings, "compression.height", 720));
    return "compress_" + std::to_string(height >= 1 && height < 1e9 ? static_cast<long>(height) : 720);
}

class Watcher {
public:
    Watcher(lib::App& app, fs::path folder) : app_(app), seen_{std::move(folder), 0} {}

    // Files that arrived after the newest one handled in an earlier run, oldest
    // first. A folder watched for the first time only sets the mark: what it
    // already holds is the user's earlier work, not new files.
    void catch_up() {
        const auto settings = config::load();
        const auto earlier = read_seen();
        const bool known = earlier && earlier->folder == seen_.folder;
        const std::int64_t mark_before = known ? earlier->newest_ns : 0;
        seen_.newest_ns = mark_before;
        std::vector<std::pair<std::int64_t, fs::path>> arrived;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(seen_.folder, ec)) {
            const auto at = platform::arrival_time_ns(entry.path());
            if (!at || !is_candidate(entry.path(), settings)) continue;
            // Older ones only move the mark: a file still being written now is
            // queued by its own event once it is closed.
            if (!known || *at <= mark_before) {
                seen_.newest_ns = std::max(seen_.newest_ns, *at);
                continue;
            }
            arrived.emplace_back(*at, entry.path());
        }
        std::sort(arrived.begin(), arrived.end());
        for (const auto& [at, file] : arrived) queue(file, at, "watch-catchup", settings);
        remember(seen_);
    }

    // A file completed in the folder while the watch runs.
    void arrived(const fs::path& file) {
        const auto settings = config::load();
        const auto at = platform::arrival_time_ns(file);
        if (!at || !is_candidate(file, settings)) return;
        // A file closed again after it was handled (a player touching it) is not new.
        if (const auto it = handled_.find(file); it != handled_.end() && it->second == *at) return;
        queue(file, *at, "watch", settings);
        remember(seen_);
    }

private:
    void mark(const fs::path& file, std::int64_t at) {
        handled_[file] = at;
        seen_.newest_ns = std::max(seen_.newest_ns, at);
    }

    void queue(const fs::path& file, std::int64_t at, const std::string& source, const config::Config& settings) {
        mark(file, at);
        jobs::enqueue_job(app_, file, action_of(settings), source);
    }

    lib::App& app_;
    Seen seen_;
    std::map<fs::path, std::int64_t> handled_;
};

}  // namespace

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

void run(lib::App& app, std::filesystem::path folder, std::uint64_t generation) {
    auto& app_state = lib::states().get<jobs::AppState>();
    const auto current = [&] { return app_state.watch_generation.load() == generation; };
    // Listening starts before the catch-up looks, so a file arriving in between is not missed.
    auto events = platform::FolderEvents::open(folder);
    if (!events) return logs::warn("слежка за папкой не запущена: " + events.error());
    logs::info("слежу за папкой: " + folder.string());
    Watcher watcher(app, folder);
    watcher.catch_up();
    while (current()) {
        auto files = (*events)->wait(kTick);
        if (!files) return logs::warn("слежка за папкой остановлена: " + files.error());
        for (const auto& file : *files) {
            if (!current()) return;
            watcher.arrived(file);
        }
    }
}

}  // namespace watch
