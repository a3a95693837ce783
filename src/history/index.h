#pragma once
// The history index: one small row per entry file with what ordering, paging
// and search need, kept in memory and in a file beside the history folder,
// and refreshed against the folder on every use.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace history {

struct HistoryIndexRow {
    std::string file;               // entry file name inside the folder
    std::uint64_t size = 0;         // of the entry file when indexed
    std::uint64_t modified_ns = 0;  // last write when indexed; 0 before 1970
    std::uint64_t created_at = 0;
    std::string key;
    // Lower-case text the search looks in, in the scan's form (text_scan.h): a
    // long history's rows hold hundreds of megabytes of it, shared by every
    // snapshot of the rows rather than copied. Null in the rows of index_rows
    // until searchable_rows has read the texts.
    std::shared_ptr<const std::string> search = std::make_shared<const std::string>();
};

// "<folder name>-index.json" beside the folder.
std::filesystem::path index_path(const std::filesystem::path& folder);

// The rows of every readable entry file, newest "created_at" first, ties by
// larger file name first. Refreshes the cached rows and the index file; never
// fails. The caller holds history::lock().
std::vector<HistoryIndexRow> load_index(const std::filesystem::path& folder);

// The same rows, shared with the cache until the next change: paging reads
// them without a copy. Right after a start their search texts may not be
// read yet (null). With `unread`, a rebuild of a long history's index is not
// waited for: the rows are those of the newest entry files and of any read
// since, and `unread` tells how many files are still being read. The caller
// holds history::lock().
// While a long history's entry files are read aside: how many of the files
// are read so far, of how many (both 0 otherwise).
struct IndexProgress {
    std::size_t read = 0;
    std::size_t files = 0;
};

// `progress`, when given, tells how far such a read has come.
std::shared_ptr<const std::vector<HistoryIndexRow>> index_rows(const std::filesystem::path& folder,
                                                               std::size_t* unread = nullptr,
                                                               IndexProgress* progress = nullptr);

// The number of rows index_rows would give, without putting them in order;
// during a rebuild, with the files still being read counted.
// The caller holds history::lock().
std::size_t index_size(const std::filesystem::path& folder);

// As index_rows, each row with its search text. The caller holds
// history::lock().
std::shared_ptr<const std::vector<HistoryIndexRow>> searchable_rows(const std::filesystem::path& folder);

// The rows of index_rows, and the positions, in order, of those whose search
// text holds `wanted` (lower-case) as one piece: the texts a row holds in
// memory, and for the rows a start took from the head file, the texts of the
// rows file as it lies on disk, which no search parses. The caller holds
// history::lock().
struct FoundRows {
    std::shared_ptr<const std::vector<HistoryIndexRow>> rows;
    std::vector<std::size_t> found;
};
FoundRows rows_holding(const std::filesystem::path& folder, std::string_view wanted);

// Entry files whose key may name the same file as `key` (their keys end in
// the same name), newest "created_at" first. Answered from the rows in
// memory while no file was added, removed or renamed in the folder since
// they were taken; refreshed first otherwise. The caller reads each file to
// confirm it. The caller holds history::lock().
std::vector<std::string> files_for_key(const std::filesystem::path& folder, std::string_view key);

// Every entry file whose key can name the same path as `key` by
// record_files::same_path: those of files_for_key and, when `key` names an
// existing file, those whose key names that file under another name (a link,
// a second hard link), newest "created_at" first. The rows are refreshed
// first; only their keys are looked at, and the caller reads each file to
// confirm it. The caller holds history::lock().
std::vector<std::string> files_for_same_path(const std::filesystem::path& folder, std::string_view key);

// The files of files_for_same_path a deletion of the entry created at
// `created_at` looks at first. While a rebuild still reads files aside, only
// the rows known so far and the unread files named as the program names an
// entry of that time ("<created_at>-…"), `whole` false: the keys of every
// unread file take a long history seconds from a cold disk, and an entry the
// page shows is among those. A caller that finds none of them to be the
// entry asks files_for_same_path. The caller holds history::lock().
struct SamePathFiles {
    std::vector<std::string> files;
    bool whole = true;
};
SamePathFiles files_first_for_entry(const std::filesystem::path& folder, std::string_view key,
                                    std::uint64_t created_at);

// The folder's last modification (nanoseconds since 1970); nothing when
// unknown.
std::optional<std::int64_t> folder_changed_ns(const std::filesystem::path& folder);

// An entry file the program writes, from before the write to its end. A look
// that finds the file meanwhile (one run aside) tells the pages nothing of it:
// the program's own event does. Once written, its row is taken into the rows
// in memory, so the next lookup needs no refresh. The caller holds
// history::lock() throughout.
class OwnEntryWrite {
public:
    explicit OwnEntryWrite(std::filesystem::path file);
    ~OwnEntryWrite();
    OwnEntryWrite(const OwnEntryWrite&) = delete;
    OwnEntryWrite& operator=(const OwnEntryWrite&) = delete;
    void written(std::string_view bytes);

private:
    std::filesystem::path file_;
    std::optional<std::int64_t> folder_before_;
};

// How many entry files the rows in memory found there but could not read
// (not JSON, not a regular file): the pages count them. The caller holds
// history::lock() and has looked at the folder first (index_rows).
// Each is named once in the log.
std::size_t index_unreadable(const std::filesystem::path& folder);

// Rows whose entry files a page could not read: they leave the rows and are
// counted with the unreadable ones, as a fresh look at the folder would find
// them (a file changed in place, its size and time kept, shows only when
// read). A file gone meanwhile is just dropped. Answers how many rows left.
// The caller holds history::lock().
std::size_t take_unreadable(const std::filesystem::path& folder, const std::vector<std::string>& files);

// An entry file whose row changed: told to the pages as added, or as removed
// by the key its row had.
struct EntryChange {
    std::string file;
    std::string gone_key;
};

// From now on every look at the folder keeps the entry files it finds
// another program added, changed or removed, until they are taken.
void keep_outside_changes();

// Looks at the folder and gives the entry files another program changed
// since the rows were taken, with those earlier looks kept; nothing before
// the rows were first asked for. The caller holds history::lock().
std::vector<EntryChange> take_outside_changes(const std::filesystem::path& folder);

// Emits "history:added" with each changed entry as its file holds it, and
// "history:removed" with the key of each that went.
void tell_pages(const std::filesystem::path& folder, const std::vector<EntryChange>& changes);

// Forgets the rows held in memory, so the next load starts from the file;
// waits for an index still being written first.
void drop_index_cache();

// A long history's index files are written anew off the caller's thread,
// and without them its older entry files are read there too; this waits
// until no such work runs.
void wait_index_written();

// For tests: while held, the work above waits before it starts.
void hold_index_work(bool held);

// The row of one entry file's text, or nothing when it is not JSON.
// `file`, `size` and `modified_ns` are left for the caller.
bool build_row(std::string_view text, HistoryIndexRow& row);

}  // namespace history
