/*
 * Reads the entry files straight from the folder, not through the index, and sorts and cuts them
 * in memory, so each call costs a parse of the whole history.
 */
#include "history/history.h"

#include <algorithm>
#include <filesystem>

#include "history/entries.h"
#include "logs/log.h"

namespace history {

std::vector<nlohmann::json> list_entries() {
    namespace fs = std::filesystem;
    std::lock_guard guard(lock());
    std::vector<std::pair<std::uint64_t, nlohmann::json>> found;
    std::error_code ec;
    fs::directory_iterator it(transcripts_dir(), ec);
    // A folder that does not exist yet gives an empty list, like one without entries.
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!is_entry_name(it->path().filename().string())) continue;
        auto entry = read_entry_file(it->path());
        if (!entry) continue;
        const std::uint64_t at = created_at_of(*entry);
        found.emplace_back(at, std::move(*entry));
    }
    // Stable, so entries of the same second keep their listing order.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (found.size() > kListLimit) {
        logs::warn("история: показываем " + std::to_string(kListLimit) + " из " + std::to_string(found.size()) +
                   " записей — остальные лежат на диске");
        // Cut only after sorting, so the oldest are the ones dropped.
        found.resize(kListLimit);
    }
    std::vector<nlohmann::json> out;
    out.reserve(found.size());
    for (auto& [at, entry] : found) out.push_back(std::move(entry));
    return out;
}

}  // namespace history
