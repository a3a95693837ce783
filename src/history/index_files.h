#pragma once
// The history index on disk: the rows file beside the history folder, and a
// changes file that takes one line per changed row until it grows too large
// against the rows file, when both are written anew. One changed entry thus
// costs one line, not the whole index.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "history/index.h"

namespace history {

using IndexRows = std::unordered_map<std::string, HistoryIndexRow>;

// What the index files held when last read or written.
struct IndexOnDisk {
    std::uint64_t rows_bytes = 0;
    std::uint64_t changes_bytes = 0;
    bool rewrite = true;  // the changes file cannot be added to: write both anew
};

// "<folder name>-index.json.changes" beside the rows file.
std::filesystem::path changes_path(const std::filesystem::path& folder);

// The rows of the rows file with the changes file's lines applied in order;
// nothing when the rows file is missing or not a valid index. A line cut
// short by a crash ends the changes read, and the next store writes anew.
std::optional<IndexRows> read_index_files(const std::filesystem::path& folder, IndexOnDisk& disk);

// Stores the rows of the names in `changed` (a name without a row as
// dropped). Logs a failure and answers false; the caller keeps the names for
// the next try.
bool store_index(const std::filesystem::path& folder, const IndexRows& rows, const std::set<std::string>& changed,
                 IndexOnDisk& disk);

}  // namespace history
