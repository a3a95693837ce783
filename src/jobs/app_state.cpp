/*
 * Operations on the shared job state that need more than a plain field access. Each works under
 * the lock of the part it touches.
 */
#include "jobs/app_state.h"

#include <algorithm>

namespace jobs {
namespace {

// Later puts get larger numbers; RecentCache evicts the smallest.
std::atomic<std::uint64_t> g_cache_sequence{0};

}  // namespace

std::uint64_t next_cache_sequence() { return g_cache_sequence.fetch_add(1); }

void AppState::cache_record_entry(const std::string& key, std::vector<Embedding> embeddings) {
    // all_of is true for an empty list too, so that is not stored either and an earlier entry
    // survives.
    if (std::all_of(embeddings.begin(), embeddings.end(), [](const Embedding& e) { return e.empty(); })) return;
    speaker_cache.put(key, std::move(embeddings));
}

std::optional<Embedding> AppState::cached_speaker(const std::string& key, std::size_t speaker) {
    auto entry = speaker_cache.get(key);
    if (!entry || speaker >= entry->size()) return std::nullopt;
    return (*entry)[speaker];
}

bool AppState::busy() {
    {
        std::lock_guard lock(queue_lock);
        if (!queue.empty()) return true;
    }
    std::lock_guard lock(current_job_lock);
    return current_job && !current_job->finished->load();
}

lib::Result<Flag> AppState::begin_link(const std::string& key) {
    std::lock_guard lock(links_lock);
    if (links_in_work.count(key)) return lib::fail("эта ссылка уже скачивается");
    auto flag = new_flag();
    links_in_work.emplace(key, flag);
    // The caller and the map share this flag. Until end_link is called, the same key is refused.
    return flag;
}

void AppState::end_link(const std::string& key) {
    std::lock_guard lock(links_lock);
    links_in_work.erase(key);
}

}  // namespace jobs
