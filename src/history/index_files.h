#pragma once
// The history index on disk: the rows file beside the history folder, and a
// changes file that takes one line per changed row until it grows too large
// against the rows file, when both are written anew. One changed entry thus
// costs one line, not the whole index.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "history/index.h"

namespace history {

using IndexRows = std::unordered_map<std::string, HistoryIndexRow>;

// What the index files held when last read or written.
struct IndexOnDisk {
    std::uint64_t rows_bytes = 0;
    std::uint64_t changes_bytes = 0;
    bool rewrite = true;   // the changes file cannot be added to: write both anew
    bool writing = false;  // both are being written anew off the history's threads
    // The folder's last change when a listing last matched the rows these
    // files hold: set while the changes file ends with its line.
    std::optional<std::int64_t> listed_folder_ns;
    std::int64_t rows_modified_ns = 0;  // with rows_bytes, the rows file these describe
};

// A JSON string as the library writes it (UTF-8 kept, control characters
// escaped), quotes and all, appended to `out`.
void append_json_string(std::string& out, std::string_view text);

// Where the JSON string whose inside begins at `from` ends: its closing
// quote, the first one no backslash escapes; npos when there is none.
std::size_t json_string_end(std::string_view bytes, std::size_t from);

// The text of a JSON string's inside; nothing when it is no valid string.
std::optional<std::string> json_string_text(std::string_view inside);

// "<folder name>-index.json.changes" beside the rows file.
std::filesystem::path changes_path(const std::filesystem::path& folder);

// "<folder name>-index.json.head" beside the rows file: every row without its
// search text, a fiftieth of the rows file, written with it and naming its
// size and time. A start reads it instead of the rows file, whose texts only
// a search needs.
std::filesystem::path head_path(const std::filesystem::path& folder);

// The rows of the rows file with the changes file's lines applied in order;
// nothing when the rows file is missing or not a valid index. A line cut
// short by a crash ends the changes read, and the next store writes anew.
std::optional<IndexRows> read_index_files(const std::filesystem::path& folder, IndexOnDisk& disk);

// As read_index_files, but the rows of the rows file come from the head
// file, without their search texts (search is null); nothing when the head
// file does not belong to the rows file as it stands.
std::optional<IndexRows> read_index_head(const std::filesystem::path& folder, IndexOnDisk& disk);

// The rows of the rows file alone, search texts and all; nothing when it is
// missing or not a valid index.
std::optional<IndexRows> read_rows_texts(const std::filesystem::path& folder);

// Stores the rows of the names in `changed` (a name without a row as
// dropped). Logs a failure and answers false; the caller keeps the names for
// the next try.
// When every row is written anew, `complete` is called first to give each
// row its search text.
bool store_index(const std::filesystem::path& folder, const IndexRows& rows, const std::set<std::string>& changed,
                 IndexOnDisk& disk, const std::function<void()>& complete = {});

// The rows of the names in `changed` added as lines to the changes file;
// false when the index must be written anew instead, or (`failed`, logged)
// when a row cannot be serialised.
bool append_changed(const std::filesystem::path& folder, const IndexRows& rows, const std::set<std::string>& changed,
                    IndexOnDisk& disk, bool& failed);

// Notes in the changes file that the rows it holds matched the folder as it
// was at `folder_ns`, its last change; false when it cannot be added to.
bool append_listed(const std::filesystem::path& folder, std::int64_t folder_ns, IndexOnDisk& disk);

// The folder's last change the changes file ends with, read from its last
// line alone: a start can tell before reading the index whether the folder
// needs a listing. Nothing when its last line is another.
std::optional<std::int64_t> peek_listed(const std::filesystem::path& folder);

// Every row written anew: the changes file removed, the rows file replaced
// whole through a temporary file, then its head. Takes no lock and touches
// nothing in memory, so it runs on any thread. Logs a failure and answers
// false; on success `disk` describes the files written.
bool write_index(const std::filesystem::path& folder, const std::vector<HistoryIndexRow>& rows, IndexOnDisk& disk);

}  // namespace history
