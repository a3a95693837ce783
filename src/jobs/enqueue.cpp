#include "jobs/enqueue.h"

#include <chrono>
#include <system_error>

#include <nlohmann/json.hpp>

#include "jobs/job_records.h"
#include "jobs/job_worker.h"
#include "jobs/queue_keeper.h"
#include "events/events.h"
#include "lib/clock.h"
#include "jobs/job_failures.h"
#include "lib/app_hooks.h"
#include "lib/state_store.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "video_stream/preview_ext.h"

namespace jobs {
namespace fs = std::filesystem;

namespace {

// The caller holds the queue lock. The running job is looked at under its
// own lock taken inside (queue first, never the other way round), so a job the
// worker moves from the queue to current_job is seen in one place or the other.
bool in_work_locked(AppState& state, const fs::path& path) {
    for (const auto& job : state.queue)
        if (same_job_file(job.path, path)) return true;
    std::lock_guard lock(state.current_job_lock);
    const auto& job = state.current_job;
    if (!job || job->finished->load()) return false;
    return job->key == job_key(path) || same_job_file(fs::path(job->key), path);
}

}  // namespace

void wake_worker(lib::App& app, AppState& state) {
    queue_changed();
    ensure_worker(app, state);
    state.queue_wake.notify_all();
}

bool is_in_work(AppState& state, const fs::path& path) {
    std::lock_guard lock(state.queue_lock);
    return in_work_locked(state, path);
}

void ensure_worker(lib::App& app, AppState& state) {
    std::lock_guard lock(state.worker_started_lock);
    if (state.worker_started) return;
    try {
        lib::spawn_thread("", [&app] { job_worker(app); }).detach();
        state.worker_started = true;
    } catch (const std::system_error& e) {
        // Left unset, so the next producer tries again; the queue keeps its jobs.
        logs::error(std::string("очередь: поток обработки не запустился: ") + e.what());
    }
}

lib::Status enqueue_job(lib::App& app, const fs::path& path, const std::optional<std::string>& action,
                        const std::string& source) {
    return enqueue_job(app, Job{path, action, std::nullopt, std::nullopt}, source);
}

lib::Status enqueue_job(lib::App& app, Job job, const std::string& source) {
    const fs::path path = job.path;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec) return lib::fail("файла нет или это не обычный файл");
    if (!preview::is_video_ext(path)) return lib::fail(kNoMediaFiles);
    auto& state = lib::states().get<AppState>();
    {
        // The duplicate test and the append are one step: two producers
        // offering the same file at once queue it once.
        std::lock_guard lock(state.queue_lock);
        if (in_work_locked(state, path)) return lib::fail(kInWork);
        logs::info("в очередь (" + source + ", " + job.action.value_or("по настройкам") + "): " + path.string());
        events::emit("job:queued", {{"key", job_key(path)}, {"name", job_name(path)}, {"source", source}});
        state.queue.push_back(std::move(job));
    }
    wake_worker(app, state);
    // Only the user's own hand-over brings the window up; a recovered call,
    // a finished download or a watched folder queue their file quietly.
    if (source == kLaunchSource)
        lib::app_hooks().open_main_window(app, "файл из контекст-меню или перетаскиванием", std::nullopt);
    return {};
}

void refuse_ctx_file(lib::App& app, const fs::path& path) {
    logs::warn("файл из контекст-меню не принят: " + path.string() + " — " + kNoMediaFiles);
    jobs::report_failure(lib::states().get<AppState>(), {job_key(path), job_name(path), kNoMediaFiles, ""});
    lib::app_hooks().open_main_window(app, "файл из контекст-меню не принят", std::nullopt);
}

lib::Status enqueue_paths(lib::App& app, AppState& state, const std::vector<std::string>& paths) {
    std::vector<fs::path> candidates;
    std::size_t unsupported = 0;
    for (const auto& text : paths) {
        const fs::path path(text);
        std::error_code ec;
        const auto st = fs::status(path, ec);
        if (ec || !fs::exists(st) || fs::is_directory(st) || !preview::is_video_ext(path)) {
            ++unsupported;
            continue;
        }
        candidates.push_back(path);
    }
    std::size_t in_work = 0;
    std::size_t accepted = 0;
    {
        std::lock_guard lock(state.queue_lock);
        std::vector<fs::path> take;
        for (const auto& path : candidates) {
            bool repeated = false;
            for (const auto& earlier : take) repeated = repeated || same_job_file(earlier, path);
            if (repeated || in_work_locked(state, path)) {
                ++in_work;
                continue;
            }
            take.push_back(path);
        }
        accepted = take.size();
        const std::optional<std::uint64_t> batch = accepted >= 2 ? std::optional(lib::unix_ms()) : std::nullopt;
        for (const auto& path : take) {
            events::emit("job:queued", {{"key", job_key(path)}, {"name", job_name(path)}});
            state.queue.push_back(Job{path, std::nullopt, batch, std::nullopt});
        }
    }
    if (accepted > 0) {
        wake_worker(app, state);
        return {};
    }
    if (in_work > 0 && unsupported > 0) return lib::fail("часть файлов уже в работе, остальные не поддерживаются");
    if (in_work > 0) return lib::fail(kInWork);
    return lib::fail(kNoMediaFiles);
}

}  // namespace jobs
