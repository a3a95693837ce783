/*
 * Runs exports one at a time on a detached worker thread that the first enqueue starts. A task
 * waits in the shared queue until the worker moves it out, passes it to run_job and records the
 * final status in the recent list. The callers' functions and the worker meet only in the one
 * ExportQueue, whose fields they touch under its lock. Rendering and the "video:export" events
 * sent from here happen with the lock released, so a long run blocks neither a new start, a cancel
 * nor a status request.
 */
#include "video_export/queue.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "events/events.h"
#include "ffmpeg/locate.h"
#include "logs/log.h"
#include "storage/fsutil.h"
#include "video_export/destination.h"
#include "video_export/encode.h"
#include "video_export/plan.h"
#include "video_export/progress.h"
#include "lib/json_in.h"
#include "lib/text.h"
#include "storage/write_failure.h"

namespace video_export {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kWorkPrefix = ".velmora-export-";
constexpr std::size_t kExportListLimit = 10;

void emit_status(const nlohmann::json& status) { events::emit("video:export", status); }

[[noreturn]] void queue_worker() {
    auto& q = export_queue();
    for (;;) {
        QueuedExport next;
        RunEnvironment env;
        {
            std::unique_lock lock(q.lock);
            q.wake.wait(lock, [&] { return !q.queue.empty(); });
            next = std::move(q.queue.front());
            q.queue.pop_front();
            // Set in the same locked section that takes the task off the queue: cancel_export
            // finds an id either waiting or running, with no gap between the two.
            q.running_cancel = next.task->cancel;
            q.running_id = next.id;
            q.current = status_json(next.id, next.key, "running", 0, std::nullopt);
            // A copy, because a later enqueue may replace q.env while this run is still using its
            // services.
            env = q.env;
        }
        const auto status = run_job(*next.task, env);
        next.task.reset();
        {
            std::lock_guard lock(q.lock);
            // Clearing the running state and adding to the recent list share one lock, so
            // export_status shows a finished run in exactly one of the two places.
            q.running_cancel.reset();
            q.current.reset();
            remember_recent(q, status);
        }
        q.wake.notify_all();
        // Sent after the queue is updated: a page that answers the event by asking for the status
        // already finds the run ended.
        emit_status(status);
    }
}

// Looks only at the direct children of the folder and spares the current run's own one. A folder
// that can't be opened ends the search quietly.
void remove_leftovers(const fs::path& edit_dir, const fs::path& own) {
    std::error_code ec;
    fs::directory_iterator it(edit_dir, ec);
    if (ec) return;
    for (const auto& entry : it) {
        const auto name = entry.path().filename().string();
        std::error_code stat_ec;
        // The link test comes first because is_directory follows links: a link with a matching
        // name is left alone. An entry whose type can't be read counts as no directory and stays
        // too.
        if (!name.starts_with(kWorkPrefix) || entry.path() == own || entry.is_symlink(stat_ec) ||
            !entry.is_directory(stat_ec))
            continue;
        logs::info("выгрузка: убираю брошенные куски прошлой выгрузки");
        remove_work_dir(entry.path());
    }
}

// The checks a run repeats before it writes anything.
lib::Status ready_to_run(const ExportTask& task) {
    if (auto space = check_free_space(task.plan, task.source, task.edit_dir); !space) return space;
    // The export folder gets the same verdict as at intake and at placing: links followed.
    if (!is_folder(task.export_dir)) return lib::fail(kExportDirReadOnly);
    // On one volume the first space check has already covered the export folder; only a separate
    // volume needs its own.
    if (!same_volume(task.edit_dir, task.export_dir))
        if (auto space = check_free_space(task.plan, task.source, task.export_dir); !space) return space;
    return lib::Ok{};
}

// The list lies beside the recording: "/a/call.wav" gives "/a/call.exports.json". A key without a
// file name falls back to the stem "rec".
fs::path export_list_file(const std::string& key) {
    const fs::path record(key);
    std::string stem = record.stem().string();
    if (stem.empty()) stem = "rec";
    return record.parent_path() / (stem + ".exports.json");
}

}  // namespace

ExportQueue& export_queue() {
    // Never destroyed: its worker waits on it for the life of the process, and
    // destroying a condition variable with a waiter blocks the exit for ever.
    static ExportQueue* queue = new ExportQueue();
    return *queue;
}

nlohmann::json status_json(std::uint64_t id, const std::string& key, const std::string& state, double pct,
                           std::optional<std::uint64_t> eta_sec) {
    nlohmann::json status = nlohmann::json::object();
    status["id"] = id;
    status["key"] = key;
    status["state"] = state;
    // 0.12345 becomes 123.45, rounds to 123 and is stored as 0.123. JSON has no NaN or infinity,
    // hence the null.
    status["pct"] = std::isfinite(pct) ? nlohmann::json(std::round(pct * 1000.0) / 1000.0) : nlohmann::json(nullptr);
    // Tests presence, not value: an estimate of 0 stays 0 and does not turn into null.
    status["eta_sec"] = eta_sec ? nlohmann::json(*eta_sec) : nlohmann::json(nullptr);
    return status;
}

void remember_recent(ExportQueue& queue, nlohmann::json status) {
    queue.recent.push_front(std::move(status));
    while (queue.recent.size() > kRecentLimit) queue.recent.pop_back();
}

lib::Result<std::uint64_t> enqueue(std::shared_ptr<ExportTask> task, const RunEnvironment& env) {
    auto& q = export_queue();
    nlohmann::json status;
    {
        std::lock_guard lock(q.lock);
        // Incremented before use, so the first id is 1 and 0 is never handed out by a fresh queue.
        // An id is spent even when the worker fails to start.
        task->id = ++q.next_id;
        const auto& p = task->plan;
        logs::info("выгрузка " + std::to_string(task->id) + ": " + format_name(p.format) + " " +
                   std::to_string(p.stage_w) + "×" + std::to_string(p.stage_h) + " " + std::to_string(p.fps) +
                   " к/с, " + std::to_string(p.frames) + " кадров, " + std::to_string(p.segments.size()) + " отрезков");
        // Queued before the thread exists. A new worker blocks on the lock held here, then finds
        // the queue filled and does not need the notification.
        q.queue.push_back({task->id, task->key, task});
        q.env = env;
        if (!q.worker_started) {
            try {
                std::thread(queue_worker).detach();
            } catch (const std::system_error& e) {
                // Without a worker nothing would ever run: the task leaves and a later start tries again.
                q.queue.pop_back();
                logs::warn(std::string("выгрузка: поток выгрузки не запустился: ") + e.what());
                return lib::fail("Внутренняя ошибка — подробности в журнале");
            }
            // Reached only when the thread was created; after a failure the flag stays false and
            // the next enqueue tries again.
            q.worker_started = true;
        }
        status = status_json(task->id, task->key, "queued", 0, std::nullopt);
    }
    q.wake.notify_all();
    emit_status(status);
    // The worker may have finished the task and dropped its pointer by now; the one held by this
    // function keeps the id readable.
    return task->id;
}

// An id that is neither waiting nor running changes nothing. For a running export this only raises
// the flag: its final status comes later from the worker.
void cancel_export(std::uint64_t id) {
    auto& q = export_queue();
    std::optional<nlohmann::json> withdrawn;
    {
        std::lock_guard lock(q.lock);
        for (auto it = q.queue.begin(); it != q.queue.end(); ++it) {
            if (it->id != id) continue;
            withdrawn = status_json(id, it->key, "cancelled", 0, std::nullopt);
            // A withdrawn task never reaches the worker, so its final status has to be recorded
            // here.
            remember_recent(q, *withdrawn);
            q.queue.erase(it);
            break;
        }
        // running_id keeps its old value after a run ends, so it means something only while
        // running_cancel is present.
        if (!withdrawn && q.running_cancel && q.running_id == id) q.running_cancel->store(true);
    }
    if (withdrawn) emit_status(*withdrawn);
}

nlohmann::json export_status() {
    auto& q = export_queue();
    std::lock_guard lock(q.lock);
    nlohmann::json queued = nlohmann::json::array();
    for (const auto& job : q.queue) queued.push_back(status_json(job.id, job.key, "queued", 0, std::nullopt));
    nlohmann::json recent = nlohmann::json::array();
    for (const auto& status : q.recent) recent.push_back(status);
    return {{"current", q.current ? *q.current : nlohmann::json(nullptr)}, {"queued", queued}, {"recent", recent}};
}

void remove_work_dir(const fs::path& folder) {
    for (int attempt = 0; attempt < 30; ++attempt) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (!ec || ec == std::errc::no_such_file_or_directory) return;
        std::this_thread::sleep_for(100ms);
    }
    // Not fatal: a later run in the same edit folder finds the remains by their prefix and tries
    // again.
    logs::warn("выгрузка: рабочая папка не удалилась");
}

void update_export_list(const fs::path& list_file, const fs::path& exported) {
    std::vector<std::string> entries{path_text(exported)};
    // Ten paths: a file past this, or no regular file, is set aside and replaced.
    auto bytes = fsutil::read_work_file(list_file, 1 << 20);
    if (!bytes && fsutil::is_refused_work_file(bytes.error()))
        fsutil::set_aside(list_file, "список выгрузок записи", bytes.error());
    if (bytes) {
        // Broken JSON turns into null, which is no array, and the list starts again with the new
        // file alone.
        const auto old = lib::parse_json(*bytes).value_or(nlohmann::json());
        // Checked for the whole array up front, since get<std::string> throws on any other type.
        // One foreign element discards all the old entries.
        const bool strings =
                old.is_array() && std::all_of(old.begin(), old.end(), [](auto& v) { return v.is_string(); });
        for (const auto& v : strings ? old : nlohmann::json::array()) {
            const fs::path p(v.get<std::string>());
            std::error_code ec;
            // The new path already takes one place, so at most nine old ones follow. Exporting to
            // a listed path again moves it to the front, and files since deleted or moved drop
            // out.
            if (p != exported && fs::is_regular_file(p, ec) && entries.size() < kExportListLimit)
                entries.push_back(v.get<std::string>());
        }
    }
    if (auto written = fsutil::write_atomic(list_file, nlohmann::json(entries).dump()); !written)
        logs::warn("выгрузка: список выгрузок записи не сохранился: " + storage::write_reason(written.error()));
}

nlohmann::json run_job(ExportTask& task, const RunEnvironment& env) {
    const auto started = std::chrono::steady_clock::now();
    RunProgress cell;
    cell.key = task.key;
    cell.id = task.id;
    ExportProgress progress;
    // The same flag the queue holds as running_cancel, which is how cancel_export reaches a run in
    // progress.
    progress.cancel = task.cancel;
    progress.hold = env.busy;
    // The sink refers to the local cell, so it must not be called after run_job returns.
    progress.sink = [&cell](const ffmpeg::RunEvent& e) { on_progress(cell, e, std::chrono::steady_clock::now()); };

    // Reads cell.pct when called, so an error status keeps the progress reached. `reason` goes to
    // the page, `logged` to the journal.
    const auto failed = [&](const std::string& reason, const std::string& logged) {
        logs::warn("выгрузка " + std::to_string(task.id) + " не удалась: " + logged);
        auto status = status_json(task.id, task.key, "error", cell.pct, std::nullopt);
        status["reason"] = reason;
        return status;
    };

    const auto ffmpeg = ffmpeg::locate();
    if (!ffmpeg) return failed(kNoFfmpeg, kNoFfmpeg);
    if (auto ready = ready_to_run(task); !ready) return failed(ready.error(), ready.error());
    // Process id 412 and task id 3 end the name in "412-3", which keeps runs of one process apart.
    const fs::path work =
            task.edit_dir / (std::string(kWorkPrefix) + std::to_string(::getpid()) + "-" + std::to_string(task.id));
    remove_leftovers(task.edit_dir, work);
    std::error_code ec;
    fs::create_directories(work, ec);
    if (ec) {
        logs::warn("выгрузка: рабочая папка не создалась: " + storage::write_reason(ec));
        return failed(kVideoFolderReadOnly, kVideoFolderReadOnly);
    }
    auto result = encode(task, progress, *ffmpeg, work, task.export_dir, task.name);
    // Done before the result is examined, so success, failure and cancelling all pass through it.
    remove_work_dir(work);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);

    if (result) {
        logs::info("выгрузка " + std::to_string(task.id) + " готова за " + std::to_string(seconds.count()) + " с, " +
                   std::to_string(result->bytes) + " байт");
        if (env.keeps_export_list(task.key)) update_export_list(export_list_file(task.key), result->path);
        auto status = status_json(task.id, task.key, "done", 1.0, 0);
        status["path"] = path_text(result->path);
        status["bytes"] = result->bytes;
        return status;
    }
    const auto& error = result.error();
    if (std::holds_alternative<Cancelled>(error)) {
        logs::info("выгрузка " + std::to_string(task.id) + " отменена");
        return status_json(task.id, task.key, "cancelled", cell.pct, std::nullopt);
    }
    if (const auto* user = std::get_if<UserError>(&error)) return failed(user->text, user->text);
    // The page gets a readable text made from the output; the log keeps the first 600 characters
    // of the output itself.
    if (const auto* ff = std::get_if<FfmpegError>(&error))
        return failed(ffmpeg_error_text(ff->output), text::first_chars(ff->output, 600));
    // The other three alternatives have returned above, so this get finds a FilterError.
    const auto& filter = std::get<FilterError>(error);
    auto status = failed(filter.message, "фильтр " + filter.id + " (" + filter.track + "): " + filter.message);
    status["filter"] = {{"track", filter.track}, {"id", filter.id}, {"crashed", filter.crashed}};
    return status;
}

}  // namespace video_export
