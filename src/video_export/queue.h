#pragma once
// The export queue: waiting exports, the running one's cancel flag, recent
// statuses, and the single worker that renders them in turn.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace video_export {

struct ExportTask;

// A waiting export: its id, the history key of its recording and the checked task.
struct QueuedExport {
    std::uint64_t id = 0;
    std::string key;
    std::shared_ptr<ExportTask> task{};
};

// What a run needs from the rest of the program.
struct RunEnvironment {
    // "идёт запись" / "идёт распознавание" while the export must wait.
    std::function<std::optional<std::string>()> busy = [] { return std::nullopt; };
    // Whether a key names a call recording (which keeps an export list beside it).
    std::function<bool(const std::string& key)> keeps_export_list = [](const std::string&) { return false; };
};

struct ExportQueue {
    std::mutex lock;
    std::deque<QueuedExport> queue;  // front = next
    std::uint64_t next_id = 0;
    bool worker_started = false;
    // The services of the latest start; each run takes them when it begins.
    RunEnvironment env;
    // Present exactly while an export runs; the export obeys the flag.
    std::shared_ptr<std::atomic<bool>> running_cancel;
    std::uint64_t running_id = 0;
    std::optional<nlohmann::json> current;
    std::deque<nlohmann::json> recent;  // newest first
    // Notified (all) after each export ends and after queuing.
    std::condition_variable wake;

    // Something is running or waiting; the caller holds `lock`.
    bool has_work() const { return running_cancel != nullptr || !queue.empty(); }
};

inline constexpr std::size_t kRecentLimit = 8;

// The process's queue.
ExportQueue& export_queue();

// {"id", "key", "state", "pct" (three decimals, null when not finite), "eta_sec" (null when absent)}.
nlohmann::json status_json(std::uint64_t id, const std::string& key, const std::string& state, double pct,
                           std::optional<std::uint64_t> eta_sec);

// Puts the status at the front of the recent list, keeping at most eight.
// The caller holds the queue's lock.
void remember_recent(ExportQueue& queue, nlohmann::json status);

// Queues the task under the lock (taking the next id) and starts the worker on
// first use; emits "queued". Error: the worker thread could not be started
// (the task then leaves the queue again).
lib::Result<std::uint64_t> enqueue(std::shared_ptr<ExportTask> task, const RunEnvironment& env);

// Withdraws a waiting export (emitting "cancelled") or raises the running one's flag.
void cancel_export(std::uint64_t id);

// {"current", "queued", "recent"}.
nlohmann::json export_status();

// The final status of one run ("done", "error" or "cancelled"); emits nothing itself.
nlohmann::json run_job(ExportTask& task, const RunEnvironment& env);

// Removes the folder, retrying while it is busy (30 tries, 100 ms apart).
void remove_work_dir(const std::filesystem::path& folder);

// Puts the new file first in the recording's export list (at most ten live files).
void update_export_list(const std::filesystem::path& list_file, const std::filesystem::path& exported);

}  // namespace video_export
