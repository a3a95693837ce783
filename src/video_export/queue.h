#pragma once
// The export queue as the rest of the program sees it: waiting exports, the
// running one's cancel flag, recent statuses. Rendering fills it in.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace video_export {

// A waiting export: its id and the history key of its recording.
struct QueuedExport {
    std::uint64_t id = 0;
    std::string key;
};

struct ExportQueue {
    std::mutex lock;
    std::deque<QueuedExport> queue;  // front = next
    std::uint64_t next_id = 0;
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

// {"id", "key", "state", "pct" (rounded to three decimals), "eta_sec" (null when absent)}.
nlohmann::json status_json(std::uint64_t id, const std::string& key, const std::string& state, double pct,
                           std::optional<double> eta_sec);

// Puts the status at the front of the recent list, keeping at most eight.
// The caller holds the queue's lock.
void remember_recent(ExportQueue& queue, nlohmann::json status);

}  // namespace video_export
