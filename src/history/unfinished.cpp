#include "history/unfinished.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "history/aside.h"
#include "history/entries.h"
#include "history/index.h"
#include "lib/json_in.h"
#include "lib/text.h"
#include "logs/log.h"
#include "platform/dir_listing.h"
#include "platform/fs.h"
#include "platform/work_ranges.h"
#include "storage/fsutil.h"
#include "storage/write_failure.h"

namespace history {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct UnfinishedList {
    std::mutex lock;
    std::optional<fs::path> folder;  // the history folder the rest describe
    std::set<std::string> names;     // entry files that may be unfinished
    bool on_disk = false;            // the list file holds `names`
    // What the list file held when this run first read it; none when there
    // was none to read.
    std::optional<std::set<std::string>> at_start;
    std::int64_t at_start_ns = 0;   // the time of the list file then
    std::set<std::string> touched;  // entry files this run wrote or removed
};

// Never destroyed: a recording may still save its entry while the process ends.
UnfinishedList& unfinished_list() {
    static auto* list = new UnfinishedList;
    return *list;
}

// A name the list may hold: a plain entry file name of its own folder, never
// a path (absolute, "..", a folder inside) that would reach another file.
bool is_plain_entry_name(const std::string& name) {
    return is_entry_name(name) && name.find('/') == std::string::npos && name.find('\0') == std::string::npos &&
           text::is_valid_utf8(name);
}

struct ListOnDisk {
    std::optional<std::set<std::string>> names;  // none: no list to trust
    std::int64_t modified_ns = 0;                // when the list was last written
};

// The list file, read with no lock held: a list that is not the program's
// (not a plain file, not an array of plain names) is not trusted, and the
// folder is read whole instead.
ListOnDisk read_list(const fs::path& path) {
    constexpr std::string_view kWhat = "история: список незавершённых записей";
    const auto bytes = fsutil::read_work_file(path);
    if (!bytes) {
        if (fsutil::is_unusable_work_file(bytes.error())) fsutil::set_aside(path, kWhat, bytes.error());
        return {};
    }
    // Rewritten from the folder next, so the damaged one is kept aside.
    const auto damaged = [&] {
        fsutil::set_aside(path, kWhat, fsutil::damaged_work_file());
        return ListOnDisk{};
    };
    const auto parsed = lib::parse_json(*bytes);
    if (!parsed || !parsed->is_array()) return damaged();
    std::set<std::string> names;
    for (const auto& name : *parsed) {
        if (!name.is_string()) return damaged();
        if (!is_plain_entry_name(name.get_ref<const std::string&>())) {
            logs::warn("история: в списке незавершённых записей чужое имя — читаю все записи");
            return {};
        }
        names.insert(name.get<std::string>());
    }
    const auto stamp = platform::file_stamp(path);
    if (!stamp) return {};
    return {std::move(names), stamp->modified_ns};
}

// The list of `folder`, read from its file at the first use in this run;
// the file is read with the list's lock let go, so that no save waits on it.
UnfinishedList& list_of(std::unique_lock<std::mutex>& held, const fs::path& folder) {
    UnfinishedList& list = unfinished_list();
    const auto is_current = [&] { return list.folder && list.folder->lexically_normal() == folder.lexically_normal(); };
    if (is_current()) return list;
    held.unlock();
    ListOnDisk read = read_list(unfinished_path(folder));
    held.lock();
    if (is_current()) return list;  // read meanwhile by another thread
    list.folder = folder;
    list.at_start = std::move(read.names);
    list.at_start_ns = read.modified_ns;
    list.on_disk = list.at_start.has_value();
    list.names = list.at_start.value_or(std::set<std::string>{});
    list.touched.clear();
    return list;
}

bool write_list(const fs::path& folder, const std::set<std::string>& names) {
    json out = json::array();
    for (const auto& name : names) {
        if (!text::is_valid_utf8(name)) return false;
        out.push_back(name);
    }
    return static_cast<bool>(fsutil::write_atomic(unfinished_path(folder), out.dump()));
}

// Writes the list after a name went in: one that cannot hold it is removed,
// so that the next start reads every entry rather than trust it.
void store_added(UnfinishedList& list) {
    if (!list.on_disk || write_list(*list.folder, list.names)) return;
    list.on_disk = false;
    std::error_code ec;
    fs::remove(unfinished_path(*list.folder), ec);
    if (ec)
        logs::error("история: список незавершённых записей не обновился и не удалился (" + storage::remove_reason(ec) +
                    ") — после сбоя запись может не восстановиться");
    else
        logs::warn("история: список незавершённых записей не сохранился — следующий запуск прочтёт все записи");
}

// After a name went out: a list that keeps it still holds every unfinished entry.
void store_trimmed(const UnfinishedList& list) {
    if (list.on_disk) (void)write_list(*list.folder, list.names);
}

// An entry is unfinished only with one of these names in its bytes; where an
// escape could spell them otherwise, the entry is parsed.
bool may_be_unfinished(std::string_view bytes) {
    return bytes.find("in_progress") != std::string_view::npos ||
           bytes.find("video_pending") != std::string_view::npos || bytes.find("\\u") != std::string_view::npos;
}

using Found = std::vector<std::pair<std::string, json>>;

// An entry file that is there but did not read: it may hold an unfinished
// entry once it reads again. One removed meanwhile, or a folder under an
// entry's name, holds none.
bool cannot_read_now(std::error_code error) {
    return error != std::errc::no_such_file_or_directory && error != std::errc::is_a_directory;
}

struct Scan {
    Found found;
    bool whole = true;  // every entry file was listed and read
};

// Every unfinished entry of the folder, by reading each entry file: a few
// threads share the reading, and only the files that may be unfinished are
// parsed. Takes no lock: entry files are replaced whole, never written in place.
Scan scan_folder(const fs::path& folder) {
    Scan scan;
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (std::string name = it->path().filename().string(); is_entry_name(name)) names.push_back(std::move(name));
    if (ec && ec != std::errc::no_such_file_or_directory) scan.whole = false;
    std::vector<std::optional<json>> read(names.size());
    std::atomic<bool> unread{false};
    constexpr std::size_t kParallelFrom = 64;
    constexpr unsigned kMaxReadThreads = 4;
    // Below the window and the history's commands: the recordings it finds wait for it either way.
    run_lowered([&] {
        platform::for_ranges(names.size(), kParallelFrom, kMaxReadThreads, [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) {
                const auto bytes = fsutil::read_work_file(folder / names[i]);
                if (!bytes && cannot_read_now(bytes.error())) unread = true;
                if (!bytes || !may_be_unfinished(*bytes)) continue;
                if (auto entry = parse_entry(*bytes); entry && is_unfinished(*entry)) read[i] = std::move(*entry);
            }
        });
    });
    if (unread) scan.whole = false;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (read[i]) scan.found.emplace_back(std::move(names[i]), std::move(*read[i]));
    return scan;
}

// Entry files the list does not name that were written since it was (the
// file system's time steps allowed for): a list put back by a backup or a
// sync, older than the folder, does not hide a call killed after it. The
// folder's own time tells when nothing was written since; otherwise each
// file's time is looked up, none read.
std::set<std::string> written_since(const fs::path& folder, std::int64_t listed_ns,
                                    const std::set<std::string>& named) {
    constexpr std::int64_t kTimeStep = 2'000'000'000;
    std::set<std::string> newer;
    const auto stamp = platform::file_stamp(folder);
    if (stamp && stamp->modified_ns + kTimeStep < listed_ns) return newer;
    run_lowered([&] {
        const auto listing = platform::list_dir(folder, false);
        if (!listing) return;
        for (const auto& item : listing->items)
            if (!item.is_dir && !item.is_link && is_plain_entry_name(item.name) && !named.contains(item.name) &&
                (item.stat_failed || item.modified_ns + kTimeStep >= listed_ns))
                newer.insert(item.name);
    });
    return newer;
}

// The named entries that are still unfinished, read under the history lock;
// those that exist but cannot be read now go into `unread`, to be looked at
// again at the next start.
Found confirm(const fs::path& folder, const std::set<std::string>& names, std::set<std::string>& unread) {
    std::lock_guard guard(lock());
    Found found;
    for (const auto& name : names) {
        const auto bytes = fsutil::read_work_file(folder / name);
        if (!bytes) {
            if (cannot_read_now(bytes.error())) unread.insert(name);
            continue;
        }
        if (auto entry = parse_entry(*bytes); entry && is_unfinished(*entry))
            found.emplace_back(name, std::move(*entry));
    }
    return found;
}

}  // namespace

fs::path unfinished_path(const fs::path& folder) {
    const fs::path index = index_path(folder);
    std::string name = index.filename().string();
    name.replace(name.size() - std::string_view("index.json").size(), std::string::npos, "unfinished.json");
    return index.parent_path() / name;
}

bool is_unfinished(const json& entry) {
    if (!entry.is_object()) return false;
    return is_true(entry, "in_progress") || is_true(entry, "video_pending");
}

void note_saving(const fs::path& file, const json& entry) {
    std::unique_lock guard(unfinished_list().lock);
    UnfinishedList& list = list_of(guard, file.parent_path());
    std::string name = file.filename().string();
    list.touched.insert(name);
    if (is_unfinished(entry) && list.names.insert(std::move(name)).second) store_added(list);
}

void note_saved(const fs::path& file, const json& entry) {
    if (is_unfinished(entry)) return;
    std::unique_lock guard(unfinished_list().lock);
    UnfinishedList& list = list_of(guard, file.parent_path());
    if (list.names.erase(file.filename().string())) store_trimmed(list);
}

void note_removed(const fs::path& file) {
    std::unique_lock guard(unfinished_list().lock);
    UnfinishedList& list = list_of(guard, file.parent_path());
    const std::string name = file.filename().string();
    list.touched.insert(name);
    if (list.names.erase(name)) store_trimmed(list);
}

std::vector<json> unfinished_entries(const UnfinishedCheck& accounts_for) {
    // One check at a time: the first may read the whole folder.
    static auto* checking = new std::mutex;
    std::lock_guard one(*checking);
    const fs::path folder = transcripts_dir();
    std::optional<std::set<std::string>> named;
    std::set<std::string> newer;
    {
        std::unique_lock guard(unfinished_list().lock);
        const UnfinishedList& list = list_of(guard, folder);
        named = list.at_start;
        if (named) newer = written_since(folder, list.at_start_ns, *named);
    }
    std::set<std::string> unread;
    std::set<std::string> looked_at = named.value_or(std::set<std::string>{});
    looked_at.insert(newer.begin(), newer.end());
    Scan scan = named ? Scan{confirm(folder, looked_at, unread), true} : scan_folder(folder);
    if (named && accounts_for && unread.empty()) {
        std::vector<json> led_to;
        for (const auto& f : scan.found) led_to.push_back(f.second);
        // A list put back by a backup or a sync, with a fresh time, can
        // still miss a recording whose files say it was cut off.
        if (!accounts_for(led_to)) {
            logs::warn("история: список незавершённых не называет прерванную запись — читаю историю целиком");
            named.reset();
            newer.clear();
            scan = scan_folder(folder);
        }
    }
    Found& found = scan.found;
    {
        std::unique_lock guard(unfinished_list().lock);
        UnfinishedList& list = list_of(guard, folder);
        // What this run wrote or removed since is its own, not the last run's.
        std::erase_if(found, [&](const auto& f) { return list.touched.contains(f.first); });
        std::set<std::string> left;
        for (const auto& f : found) left.insert(f.first);
        if (named) {
            bool trimmed = false;
            for (const auto& name : *named)
                if (!left.contains(name) && !unread.contains(name) && !list.touched.contains(name))
                    trimmed = list.names.erase(name) || trimmed;
            bool added = false;
            for (const auto& name : newer)
                if ((left.contains(name) || unread.contains(name)) && !list.touched.contains(name))
                    added = list.names.insert(name).second || added;
            // Rewritten after the entries it was checked against, so the next
            // start finds them older than the list and reads none of them again.
            if (added)
                store_added(list);
            else if (trimmed || !newer.empty())
                store_trimmed(list);
        } else if (scan.whole) {
            list.names.insert(left.begin(), left.end());
            list.on_disk = true;
            store_added(list);
        } else {
            logs::warn(
                    "история: не все записи прочитались — список незавершённых не записан, следующий запуск "
                    "прочтёт их снова");
        }
        left.insert(unread.begin(), unread.end());
        list.at_start = std::move(left);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return created_at_of(a.second) > created_at_of(b.second); });
    std::vector<json> entries;
    entries.reserve(found.size());
    for (auto& f : found) entries.push_back(std::move(f.second));
    return entries;
}

void forget_unfinished_list() {
    UnfinishedList& list = unfinished_list();
    std::lock_guard guard(list.lock);
    list.folder.reset();
}

}  // namespace history
