#pragma once
// The file-processing side's shared state: the queue, the running job, the
// loaded engines and the small caches.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/speakers_db.h"

namespace jobs {

using Flag = std::shared_ptr<std::atomic<bool>>;
inline Flag new_flag() { return std::make_shared<std::atomic<bool>>(false); }

// One queued file job.
struct Job {
    std::filesystem::path path;
    // absent, "both", "transcribe" or "compress_<height>"
    std::optional<std::string> action;
    // The submission time in milliseconds, shared by the files of one
    // multi-file drop; written into their history entries.
    std::optional<std::uint64_t> batch;
    // A re-run's own recognition model; absent: the configured one. Used for
    // this job only, the setting is left as it is.
    std::optional<std::string> model;
};

// A job that failed, kept for a page that loads after it (window in the tray).
struct JobFailure {
    std::string key;
    std::string name;
    std::string message;
    std::string code;         // empty, or "youtube_bot"
    std::uint64_t at_ms = 0;  // when it failed; set on report
};

struct CurrentJob {
    std::string key;  // the job's path as text
    Flag cancel = new_flag();
    Flag finished = new_flag();
    // The queued record it was taken from: a session's end keeps it for the next start.
    std::optional<Job> job{};
};
// The running job as its body sees it: the flags are shared with current_job.
using ActiveJob = CurrentJob;

// The loaded recognition and diarisation engines.
struct LoadedEngines;

struct Word {
    std::string text;
    float start = 0;
    float end = 0;
};

using Embedding = std::vector<float>;

// Sequence numbers shared by every cache of the process.
std::uint64_t next_cache_sequence();

// A keyed cache of at most 32 entries; the entry stored longest ago goes first.
template <class V>
class RecentCache {
public:
    static constexpr std::size_t kCapacity = 32;

    void put(const std::string& key, V value) {
        const std::uint64_t seq = next_cache_sequence();
        std::lock_guard lock(mutex_);
        if (auto it = entries_.find(key); it != entries_.end()) {
            it->second = {seq, std::move(value)};
            return;
        }
        if (entries_.size() >= kCapacity) {
            auto oldest = entries_.begin();
            for (auto it = entries_.begin(); it != entries_.end(); ++it)
                if (it->second.first < oldest->second.first) oldest = it;
            entries_.erase(oldest);
        }
        entries_.emplace(key, std::make_pair(seq, std::move(value)));
    }

    std::optional<V> get(const std::string& key) const {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(key);
        if (it == entries_.end()) return std::nullopt;
        return it->second.second;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::pair<std::uint64_t, V>> entries_;
};

struct WordsEntry {
    std::vector<Word> words;
    float duration_sec = 0;
};

struct AppState {
    std::mutex engines_lock;
    std::shared_ptr<LoadedEngines> engines;

    std::mutex current_job_lock;
    std::optional<CurrentJob> current_job;

    std::mutex queue_lock;
    std::deque<Job> queue;
    std::condition_variable queue_wake;

    RecentCache<std::vector<Embedding>> speaker_cache;
    RecentCache<WordsEntry> words_cache;

    speakers::SpeakerStore voices;

    std::mutex links_lock;
    std::map<std::string, Flag> links_in_work;  // a null flag: none

    std::atomic<std::uint64_t> watch_generation{0};

    std::atomic<bool> engines_stale{false};

    // The exit's road has kept the queue for the next start: nothing keeps
    // it as it changes any more.
    std::atomic<bool> queue_kept_for_exit{false};

    std::mutex worker_started_lock;
    bool worker_started = false;

    // Failures since start, oldest first.
    std::mutex failures_lock;
    std::vector<JobFailure> failures;

    // Stores per-speaker embeddings unless every one of them is empty.
    void cache_record_entry(const std::string& key, std::vector<Embedding> embeddings);
    // The cached embedding of one speaker of a file, if any.
    std::optional<Embedding> cached_speaker(const std::string& key, std::size_t speaker);
    // Whether a job is queued or one runs whose body has not returned yet.
    bool busy();
    // Adds a web link in work with a new cancel flag; refuses a link already in work.
    lib::Result<Flag> begin_link(const std::string& key);
    void end_link(const std::string& key);
};

}  // namespace jobs
