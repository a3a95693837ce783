#pragma once
// The history index: one small row per entry file with what ordering, paging
// and search need, kept in memory and in a file beside the history folder,
// and refreshed against the folder on every use.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace history {

struct HistoryIndexRow {
    std::string file;              // entry file name inside the folder
    std::uint64_t size = 0;        // of the entry file when indexed
    std::uint64_t modified_ns = 0; // last write when indexed; 0 before 1970
    std::uint64_t created_at = 0;
    std::string key;
    std::string search;            // lower-case text the search looks in
};

// "<folder name>-index.json" beside the folder.
std::filesystem::path index_path(const std::filesystem::path& folder);

// The rows of every readable entry file, newest "created_at" first, ties by
// larger file name first. Refreshes the cached rows and the index file; never
// fails. The caller holds history::lock().
std::vector<HistoryIndexRow> load_index(const std::filesystem::path& folder);

// Forgets the rows held in memory, so the next load starts from the file.
void drop_index_cache();

// The row of one entry file's text, or nothing when it is not JSON.
// `file`, `size` and `modified_ns` are left for the caller.
bool build_row(std::string_view text, HistoryIndexRow& row);

// Full Unicode lower case, as the search texts are stored.
std::string lower_text(std::string_view text);

}  // namespace history
