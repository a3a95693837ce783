/*
 * Turns speaker vectors into JSON and puts them into a transcript's history entry; the JSON is
 * built before the history lock is taken, so the lock covers only the lookup and the save.
 */
#include "jobs/voice_prints.h"

#include <algorithm>
#include <mutex>

#include "history/entries.h"
#include "logs/log.h"
#include "transcript/utterance.h"

namespace jobs {

nlohmann::json vector_json(const std::vector<float>& vector) {
    nlohmann::json out = nlohmann::json::array();
    for (const float v : vector) out.push_back(transcript::float_json(v));
    return out;
}

void save_voice_prints(const std::string& key, const std::vector<std::vector<float>>& voices) {
    // Also true for a list with no vectors, so earlier prints stay.
    if (std::all_of(voices.begin(), voices.end(), [](const auto& v) { return v.empty(); })) return;
    nlohmann::json prints = nlohmann::json::array();
    // An empty vector still adds an empty array, keeping positions equal to those in `voices`.
    for (const auto& v : voices) prints.push_back(vector_json(v));

    // One read-change-write under the history lock, so no other writer slips
    // in between.
    std::lock_guard guard(history::lock());
    history::FolderEntries entries;
    auto found = entries.find(key);
    if (!found) return;
    found->entry["voices"] = std::move(prints);
    if (auto saved = entries.save_entry(found->file, found->entry); !saved)
        logs::warn("отпечатки голосов не сохранены: " + saved.error());
}

}  // namespace jobs
