#pragma once
// The compression journal, compressing.json in the data folder: the
// compressions in progress, so one cut short by an exit, a crash or a power
// loss can be picked up at the next start.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace compress {

// One compression: its source, its work file and the target height.
struct Entry {
    std::filesystem::path src;
    std::filesystem::path part;
    std::uint32_t height = 0;

    bool operator==(const Entry&) const = default;
};

// Keys in the order "src", "part", "height".
void to_json(nlohmann::ordered_json& j, const Entry& e);
// Throws nlohmann::json::exception on a malformed record. Also takes the
// three values as an array in that order.
void from_json(const nlohmann::json& j, Entry& e);

// Whether two paths name the same file by their components: repeated
// slashes and "." components do not count; letter case does.
bool same_source(const std::filesystem::path& a, const std::filesystem::path& b);

// The work file of a compression: "{stem}{suffix}.part.mp4" beside the
// source ("." when the path has no folder); the stem is "video" when the
// source has no usable name. The stem is cut short where the whole name
// would not fit the folder (see fsutil::fitted_name).
std::filesystem::path part_path(const std::filesystem::path& source, std::string_view suffix);

// Guards every read-modify-write of the journal.
std::mutex& journal_lock();

std::filesystem::path journal_path();

// A missing, unreadable or malformed journal gives no entries. The caller
// holds journal_lock().
std::vector<Entry> journal_read(const std::filesystem::path& path);

// Writes the journal atomically, or deletes it when no entry is left. A
// failure is logged, not returned. The caller holds journal_lock().
void journal_write(const std::filesystem::path& path, const std::vector<Entry>& entries);

// Replaces any entry of the same source and appends this one.
void journal_add(const std::filesystem::path& path, const Entry& entry);

// Drops the source's entries. Does nothing once the program exits, so a
// compression stopped by the exit starts again at the next start.
void journal_remove(const std::filesystem::path& source);

// Drops the source's entries of the program's journal on a thread of its
// own, for a caller that must not wait for the file (the window's thread):
// the user's cancel. Every later change of that journal applies it first, so
// a compression of the same source started after the ask keeps its entry; it
// holds also when the program exits meanwhile.
void journal_remove_aside(const std::filesystem::path& source);

// Writes the removals asked aside that are still waiting and waits for the
// thread that writes them: the exit calls it before the process ends.
void journal_settle();

}  // namespace compress
