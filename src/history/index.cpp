#include "history/index.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "events/events.h"
#include "lib/text.h"
#include "logs/log.h"
#include "history/aside.h"
#include "history/entry_reads.h"
#include "history/index_files.h"
#include "history/key_scan.h"
#include "history/stored_search.h"
#include "history/text_scan.h"
#include "platform/dir_listing.h"
#include "platform/dir_watch.h"
#include "platform/work_ranges.h"
#include "storage/fsutil.h"
#include "storage/write_failure.h"

namespace history {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Rows = IndexRows;
using Snapshot = std::shared_ptr<const std::vector<HistoryIndexRow>>;

using ByName = std::unordered_map<std::string, std::vector<std::string>>;

// An entry file to read, and the row it gave.
struct Fresh {
    platform::DirItem item;
    std::string name;
    bool had;  // a row of an older version was dropped
    std::optional<HistoryIndexRow> row;
};

// The reading of a rebuild's older files, shared with its thread: how many
// are read, and a pause while a deletion reads their keys itself, so that the
// two do not share the processors.
struct ReadAside {
    std::atomic<std::size_t> done{0};
    std::mutex lock;
    std::condition_variable resumed;
    int pauses = 0;

    void wait_unpaused() {
        std::unique_lock guard(lock);
        resumed.wait(guard, [&] { return pauses == 0; });
    }
};

// Holds the reading aside for its life.
class PausedReading {
public:
    explicit PausedReading(std::shared_ptr<ReadAside> reading) : reading_(std::move(reading)) {
        if (!reading_) return;
        std::lock_guard guard(reading_->lock);
        ++reading_->pauses;
    }
    ~PausedReading() {
        if (!reading_) return;
        {
            std::lock_guard guard(reading_->lock);
            --reading_->pauses;
        }
        reading_->resumed.notify_all();
    }
    PausedReading(const PausedReading&) = delete;
    PausedReading& operator=(const PausedReading&) = delete;

private:
    std::shared_ptr<ReadAside> reading_;
};

struct Slot {
    fs::path folder;
    std::uint64_t id = 0;  // tells a background write whether the rows it wrote are still these
    Rows rows;
    Snapshot sorted;  // the rows in result order, rebuilt only after a change
    // The folder's last change as seen when the rows were last known to match
    // it: while it stays the same no file was added, removed or renamed.
    std::optional<std::int64_t> folder_changed_ns;
    // That time lay far enough behind the clock when it was read
    // (settled_after_ns): only then does the same time show that nothing
    // changed since, as a change within its tick would leave it as it was.
    bool folder_settled = false;
    // Last component of a key -> entry files; made when a lookup by key first
    // needs it, not at every change of the rows.
    std::optional<ByName> by_name;
    // While it holds, the rows match the folder but for the names it reports,
    // so a look needs no listing. None while links are listed: their targets
    // change unseen.
    std::optional<platform::DirWatch> watch;
    std::set<std::string> unstored;  // names whose rows changed since the index files were written
    // Entry files that are there but give no row (not JSON, not a regular
    // file, cut short): the pages count them rather than lose them unseen.
    std::set<std::string> unreadable;
    std::set<std::string> named_unreadable;  // those the log has named
    // While the pages are told of entries others change in the folder: those
    // a look found changed in rows already known, until they are told.
    std::vector<EntryChange> untold;
    IndexOnDisk disk;
    bool write_failed = false;  // the last writing anew failed: try again at the next look
    // Without an index a long history's older entry files are read aside,
    // while the first pages answer from the newest: the names still to be
    // read there (views of the names of `key_scan`, which holds them while
    // any is left), and the rows they gave.
    std::unordered_set<std::string_view> unread;
    std::future<std::vector<Fresh>> reading;
    std::shared_ptr<ReadAside> read_aside;
    std::size_t reading_files = 0;  // and how many there are
    // The keys of the files read aside, found before their rows, for a
    // deletion meanwhile: a name leaves `unread` when its file changes, so
    // the keys of those still there hold.
    std::shared_ptr<KeyScan> key_scan;
    // Rows read from the head file lack their search texts: a search finds
    // them in the rows file as it lies on disk, and only a rewrite of the
    // index reads them.
    bool texts_pending = false;
    // A start that trusted the folder's time over a listing: the listing is
    // still being matched to the rows off the pages' thread.
    bool verifying = false;
    // A look came too soon after the folder's last change to note its time
    // for the next start: another look notes it aside once it may.
    bool note_coming = false;
    // How far behind the clock the folder's time must lie to be trusted
    // (settled_after_ns): its file system does not change while it is cached.
    std::optional<std::int64_t> settle_ns;
};

struct Cache {
    std::mutex lock;
    std::optional<Slot> slot;
    // Entry files the program is writing (OwnEntryWrite), normalised.
    std::set<fs::path> own_writes;
};

Cache& cache() {
    static Cache c;
    return c;
}

// A long history's index is written anew off the thread that asked (some
// hundreds of megabytes, synced: seconds), with no lock held meanwhile.
constexpr std::size_t kWriteAsideFrom = 1000;

// A scan of the keys of `names`, begun aside.
std::shared_ptr<KeyScan> start_key_scan(const fs::path& folder, std::vector<std::string> names) {
    auto scan = std::make_shared<KeyScan>(folder, std::move(names));
    run_aside([scan] { run_lowered([&] { scan->work(); }); });
    return scan;
}

bool json_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "json";
}

std::size_t entry_items(const platform::DirListing& listing) {
    return static_cast<std::size_t>(
            std::count_if(listing.items.begin(), listing.items.end(),
                          [](const platform::DirItem& item) { return json_extension(item.name); }));
}

std::uint64_t modified_of(const platform::DirItem& item) {
    return item.modified_ns < 0 ? 0 : static_cast<std::uint64_t>(item.modified_ns);
}

// The folder's last modification in nanoseconds; nothing when unknown.
std::optional<std::int64_t> changed_ns(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Names entry files the list leaves out, once each: a long history's many
// in one line, its head.
void log_unreadable(const std::vector<std::string>& names) {
    constexpr std::size_t kNamed = 50;
    std::string line = "история: не читаются файлы записей, их нет в списке (" + std::to_string(names.size()) + "): ";
    for (std::size_t i = 0; i < names.size() && i < kNamed; ++i) line += (i ? ", " : "") + names[i];
    if (names.size() > kNamed) line += " и ещё " + std::to_string(names.size() - kNamed);
    logs::warn(line);
}

// The bucket of a key: two texts that name one file end in the same name.
// What follows the last "/", as a path's file name is: tens of thousands of
// keys are cut so in a deletion, without a path made of each.
std::string_view key_name(std::string_view key) {
    const auto cut = key.rfind('/');
    return cut == std::string_view::npos ? key : key.substr(cut + 1);
}

ByName names_of(const Rows& rows) {
    ByName out;
    out.reserve(rows.size());
    for (const auto& [file, row] : rows) out[std::string(key_name(row.key))].push_back(file);
    return out;
}

// Puts the row a listed entry file has now into `into`, taking its old row
// out of `from`: the old one while size and time hold, else read again, none
// when it cannot be read or is no file. Notes the name when its row changed.
void take_row(const fs::path& folder, const platform::DirItem& item, Rows& from, Rows& into,
              std::set<std::string>& changed, std::set<std::string>& unreadable) {
    std::string name = text::make_valid(item.name);
    const std::uint64_t modified = modified_of(item);
    const auto old = from.find(name);
    const bool had = old != from.end();
    if (had && !item.stat_failed && old->second.size == item.size && old->second.modified_ns == modified) {
        into.insert(from.extract(old));
        return;
    }
    unreadable.erase(name);
    if (had) from.erase(old);
    HistoryIndexRow row;
    bool built = false;
    if (!item.is_dir)
        if (auto bytes = fsutil::read_work_file(folder / item.name)) built = build_row(*bytes, row);
    if (!built) {
        if (!item.is_dir) unreadable.insert(name);
        if (had) changed.insert(std::move(name));
        return;
    }
    row.file = name;
    row.size = item.size;
    row.modified_ns = modified;
    into.insert_or_assign(name, std::move(row));
    changed.insert(std::move(name));
}

bool lists_links(const platform::DirListing& listing) {
    return std::any_of(listing.items.begin(), listing.items.end(),
                       [](const platform::DirItem& item) { return item.is_link && json_extension(item.name); });
}

// Without an index file, the newest entry files of History's first two pages
// are read before the first answer (more cost a two-core machine a third of
// a second on the user's first click); from this many on, the rest are read
// aside.
constexpr std::size_t kReadAsideFrom = 2000;
constexpr std::size_t kReadFirst = 200;

// `aside`, when given, counts the files as they are read, and holds the
// reading while it is paused.
void read_fresh(const fs::path& folder, std::vector<Fresh>& fresh, ReadAside* aside = nullptr) {
    constexpr std::size_t kParallelFrom = 64;
    constexpr unsigned kMaxReadThreads = 4;
    platform::for_ranges(fresh.size(), kParallelFrom, kMaxReadThreads, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            if (aside) aside->wait_unpaused();
            auto& item = fresh[i].item;
            if (item.is_dir) continue;
            if (fresh[i].row) {  // taken from the rows file
                if (aside) aside->done.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            HistoryIndexRow row;
            if (auto bytes = read_listed(folder, item); bytes && !item.is_dir && build_row(*bytes, row)) {
                row.file = fresh[i].name;
                row.size = item.size;
                row.modified_ns = modified_of(item);
                fresh[i].row = std::move(row);
            }
            if (aside) aside->done.fetch_add(1, std::memory_order_relaxed);
        }
    });
}

// Matches the rows to a listing of the whole folder (none: it does not exist).
// With `later`, a long list of files to read leaves all but the newest there,
// and `left_for_later` is given their names before the newest are read.
// The files to read again are read by a few threads: without an index file
// that is every entry of the history.
void match_listing(const fs::path& folder, const platform::DirListing* listing, Rows& rows,
                   std::set<std::string>& changed, std::set<std::string>& unreadable, std::vector<Fresh>* later,
                   const std::function<void(std::vector<std::string>)>& left_for_later = {}) {
    // The entry files of the listing, in the order they are gone through.
    std::vector<const platform::DirItem*> items;
    if (listing) {
        items.reserve(listing->items.size());
        for (const auto& item : listing->items)
            if (json_extension(item.name)) items.push_back(&item);
    }
    // Without rows every one is read anew. Of a long history's the newest
    // are put first by name alone (names begin with the entry's creation
    // time), so that the keys of the rest are looked for from here on, beside
    // the matching; the rest stay in no order.
    const bool newest_first = later && rows.empty() && items.size() >= kReadAsideFrom;
    if (newest_first) {
        std::nth_element(items.begin(), items.begin() + kReadFirst, items.end(),
                         [](const platform::DirItem* a, const platform::DirItem* b) { return a->name > b->name; });
        std::vector<std::string> names;
        names.reserve(items.size() - kReadFirst);
        for (std::size_t i = kReadFirst; i < items.size(); ++i) names.push_back(text::make_valid(items[i]->name));
        if (left_for_later) left_for_later(std::move(names));
    }
    std::vector<Fresh> fresh;
    // Rows of unchanged files stay where they are; when as many were kept as
    // there are rows left, no file vanished. Names made valid may meet one
    // another, so with one of those every listed name is checked.
    std::size_t kept = 0;
    bool names_changed = false;
    fresh.reserve(items.size() - std::min(items.size(), rows.size()));
    for (const auto* item : items) {
        std::string name = text::make_valid(item->name);
        names_changed = names_changed || name.size() != item->name.size() || name != item->name;
        const auto old = rows.find(name);
        const bool had = old != rows.end();
        if (had && !item->stat_failed && !item->unstated && old->second.size == item->size &&
            old->second.modified_ns == modified_of(*item)) {
            ++kept;
            continue;
        }
        if (had) rows.erase(old);
        fresh.push_back({*item, std::move(name), had, std::nullopt});
    }
    if (kept != rows.size() || names_changed) {
        std::unordered_set<std::string> listed;
        for (const auto* item : items) listed.insert(text::make_valid(item->name));
        for (auto it = rows.begin(); it != rows.end();)
            if (listed.contains(it->first)) {
                ++it;
            } else {
                changed.insert(it->first);  // its file vanished
                it = rows.erase(it);
            }
    }
    if (later && fresh.size() >= kReadAsideFrom) {
        // As above, chosen by their places, so that tens of thousands of
        // files are moved once.
        std::vector<std::size_t> order(fresh.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        if (!newest_first)
            std::nth_element(order.begin(), order.begin() + kReadFirst, order.end(),
                             [&](std::size_t a, std::size_t b) { return fresh[a].name > fresh[b].name; });
        std::vector<Fresh> first;
        first.reserve(kReadFirst);
        later->reserve(order.size() - kReadFirst);
        for (std::size_t i = 0; i < order.size(); ++i)
            (i < kReadFirst ? first : *later).push_back(std::move(fresh[order[i]]));
        fresh = std::move(first);
        std::vector<std::string> names;
        for (const auto& f : *later) {
            if (f.had) changed.insert(f.name);
            if (!newest_first) names.push_back(f.name);
        }
        if (!newest_first && left_for_later) left_for_later(std::move(names));
    }
    read_fresh(folder, fresh);
    // Every unreadable file is among those read: it has no row to keep.
    unreadable.clear();
    for (auto& f : fresh) {
        if (!f.row && !f.item.is_dir) unreadable.insert(f.name);
        if (f.row)
            rows.insert_or_assign(f.name, std::move(*f.row));
        else if (!f.had)
            continue;
        changed.insert(std::move(f.name));
    }
}

// Matches the rows to the entries the watch named; false when one of them is a
// link, whose target the watch does not see.
bool match_names(const fs::path& folder, const std::vector<std::string>& names, Rows& rows,
                 std::set<std::string>& changed, std::set<std::string>& unreadable) {
    bool watchable = true;
    for (const auto& raw : names) {
        if (!json_extension(raw)) continue;
        if (const auto item = platform::look_up_item(folder, raw, true)) {
            watchable = watchable && !item->is_link;
            take_row(folder, *item, rows, rows, changed, unreadable);
        } else if (std::string name = text::make_valid(raw); unreadable.erase(name) + rows.erase(name) > 0) {
            changed.insert(std::move(name));
        }
    }
    return watchable;
}

// The rows in result order, and the rows of each key's name.
void sort_rows(Slot& slot) {
    auto out = std::make_shared<std::vector<HistoryIndexRow>>();
    out->reserve(slot.rows.size());
    for (const auto& [name, row] : slot.rows) out->push_back(row);
    std::sort(out->begin(), out->end(), [](const HistoryIndexRow& a, const HistoryIndexRow& b) {
        if (a.created_at != b.created_at) return a.created_at > b.created_at;
        return a.file > b.file;
    });
    slot.sorted = std::move(out);
    slot.by_name.reset();
}

// Gives every row read from the head file its search text: from the rows
// file while it still describes the entry file, else from the entry file.
void fill_texts(Slot& slot) {
    if (!slot.texts_pending) return;
    std::optional<Rows> texts = read_rows_texts(slot.folder);
    std::vector<HistoryIndexRow*> missing;
    for (auto& [name, row] : slot.rows) {
        if (row.search) continue;
        const auto found = texts ? texts->find(name) : Rows::iterator{};
        if (texts && found != texts->end() && found->second.size == row.size &&
            found->second.modified_ns == row.modified_ns)
            row.search = std::move(found->second.search);
        else
            missing.push_back(&row);
    }
    constexpr std::size_t kParallelFrom = 64;
    constexpr unsigned kMaxReadThreads = 4;
    platform::for_ranges(missing.size(), kParallelFrom, kMaxReadThreads, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            HistoryIndexRow fresh;
            auto bytes = fsutil::read_work_file(slot.folder / missing[i]->file);
            missing[i]->search =
                    bytes && build_row(*bytes, fresh) ? fresh.search : std::make_shared<const std::string>();
        }
    });
    // A rows file that did not hold them all is written anew at the next store.
    if (!missing.empty()) slot.disk.rewrite = true;
    slot.texts_pending = false;
    slot.sorted.reset();
}

}  // namespace

fs::path index_path(const fs::path& folder) {
    fs::path f = folder;
    if (!f.empty() && !f.has_filename()) f = f.parent_path();
    std::string name = f.filename().string();
    if (name.empty() || name == "." || name == "..") name = "history";
    return f.parent_path() / (name + "-index.json");
}

void drop_index_cache() {
    wait_index_written();
    std::lock_guard guard(cache().lock);
    cache().slot.reset();
}

void wait_index_written() { wait_aside(); }

void hold_index_work(bool held) { hold_aside(held); }

namespace {

// Writes the slot's rows anew on a thread of its own; the changes made
// meanwhile are kept in `unstored` and go into the changes file once the
// new rows file is in place. The cache lock is held.
void write_aside(Slot& slot) {
    auto rows = std::make_shared<std::vector<HistoryIndexRow>>();
    rows->reserve(slot.rows.size());
    for (const auto& [name, row] : slot.rows) rows->push_back(row);
    slot.unstored.clear();
    slot.write_failed = false;
    slot.disk.writing = true;
    run_aside([folder = slot.folder, id = slot.id, rows = std::move(rows)] {
        IndexOnDisk written;
        bool ok = false;
        run_lowered([&] { ok = write_index(folder, *rows, written); });
        {
            Cache& c = cache();
            std::lock_guard guard(c.lock);
            if (c.slot && c.slot->id == id) {
                Slot& slot = *c.slot;
                slot.disk = written;
                slot.write_failed = !ok;
                bool failed = false;
                if (ok && !slot.unstored.empty() && append_changed(folder, slot.rows, slot.unstored, slot.disk, failed))
                    slot.unstored.clear();
            }
        }
    });
}

// Stores the rows changed since the last store: as lines while the changes
// file can take them, else every row anew, aside for a long history. The
// cache lock is held.
void store(Slot& slot) {
    // Not while files are read aside: the index is written once they are in.
    if ((slot.unstored.empty() && !slot.write_failed) || slot.disk.writing || slot.reading.valid()) return;
    const auto complete = [&] { fill_texts(slot); };
    if (slot.rows.size() < kWriteAsideFrom) {
        if (slot.write_failed) slot.disk.rewrite = true;
        if (store_index(slot.folder, slot.rows, slot.unstored, slot.disk, complete)) {
            slot.unstored.clear();
            slot.write_failed = false;
        }
        return;
    }
    bool failed = false;
    if (!slot.write_failed) {
        if (std::any_of(slot.unstored.begin(), slot.unstored.end(), [&](const std::string& name) {
                const auto it = slot.rows.find(name);
                return it != slot.rows.end() && !it->second.search;
            }))
            complete();
        if (append_changed(slot.folder, slot.rows, slot.unstored, slot.disk, failed)) {
            slot.unstored.clear();
            return;
        }
        if (failed) return;
    }
    complete();
    write_aside(slot);
}

// Rows changed off the pages' thread: the orders made of the rows go, and
// the changes are stored. The cache lock is held.
void keep_changed(Slot& slot, const std::set<std::string>& changed) {
    if (!changed.empty()) {
        slot.sorted.reset();
        slot.by_name.reset();
    }
    slot.unstored.insert(changed.begin(), changed.end());
    store(slot);
}

// Takes the rows read aside into the slot; the cache lock is held.
void take_read(Slot& slot, std::vector<Fresh> read, std::set<std::string>& changed) {
    for (auto& f : read) {
        // A name looked at meanwhile has its row already.
        if (!slot.unread.erase(f.name)) continue;
        if (!f.row && !f.item.is_dir) slot.unreadable.insert(f.name);
        if (f.row)
            slot.rows.insert_or_assign(f.name, std::move(*f.row));
        else if (!f.had)
            continue;
        changed.insert(std::move(f.name));
    }
    slot.unread.clear();
    slot.key_scan.reset();
}

// The rows of the rows file whose files are as it noted them (size and
// time) stand for those files, which then need no reading.
void take_stored_rows(const fs::path& folder, std::vector<Fresh>& later) {
    auto stored = read_rows_texts(folder);
    if (!stored) return;
    for (auto& f : later) {
        const auto row = stored->find(f.name);
        if (row == stored->end() || f.item.is_dir || f.item.stat_failed || f.item.unstated ||
            row->second.size != f.item.size || row->second.modified_ns != modified_of(f.item))
            continue;
        f.row = std::move(row->second);
    }
}

// Waits for the files read aside; the cache lock is held. The reader takes
// no lock before its rows are handed over, so the wait ends.
void finish_reading(Slot& slot, std::set<std::string>& changed) {
    if (slot.reading.valid()) take_read(slot, slot.reading.get(), changed);
}

// `keys` scans the names of `later`; with `rows_file`, the rows file gives
// the rows of the files it holds as they are. The cache lock is held.
void read_aside(Slot& slot, std::vector<Fresh> later, std::shared_ptr<KeyScan> keys, bool rows_file) {
    slot.key_scan = std::move(keys);
    slot.unread.reserve(slot.key_scan->names().size());
    for (const auto& name : slot.key_scan->names()) slot.unread.insert(name);
    auto done = std::make_shared<std::promise<std::vector<Fresh>>>();
    slot.reading = done->get_future();
    slot.read_aside = std::make_shared<ReadAside>();
    slot.reading_files = later.size();
    run_aside([folder = slot.folder, id = slot.id, later = std::move(later), done = std::move(done),
               count = slot.read_aside, keys = slot.key_scan, rows_file]() mutable {
        // The first pages are answered by then: the rest waits for the processors' spare time.
        run_lowered([&] {
            if (keys) keys->finish(1);
            if (rows_file) take_stored_rows(folder, later);
            read_fresh(folder, later, count.get());
        });
        done->set_value(std::move(later));
        {
            // Taken into the rows and stored at once, should no look come.
            Cache& c = cache();
            std::lock_guard guard(c.lock);
            if (c.slot && c.slot->id == id && c.slot->reading.valid()) {
                Slot& slot = *c.slot;
                std::set<std::string> changed;
                finish_reading(slot, changed);
                keep_changed(slot, changed);
            }
        }
    });
}

// The folder's time is trusted only when it lies this far behind the clock
// at the look: the times of a file system step in ticks, so a change in the
// same tick as that look could leave it as it was. A tick of the kernel's
// clock where times are kept to the nanosecond, else up to two seconds.
std::int64_t settled_after_ns(const fs::path& folder) {
    constexpr std::int64_t kFineTicks = 50'000'000, kCoarseTicks = 2'000'000'000;
    return platform::keeps_fine_times(folder) ? kFineTicks : kCoarseTicks;
}

std::int64_t wall_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

Snapshot refresh(const fs::path& folder, bool in_order, std::size_t* count, std::size_t* unread);

std::atomic<bool>& telling_pages() {
    static std::atomic<bool> telling{false};
    return telling;
}

// The keys of the rows a look may change: those the watch names, every one
// without the watch.
std::unordered_map<std::string, std::string> keys_of_rows(const Rows& rows, const platform::DirChanges& seen) {
    std::unordered_map<std::string, std::string> keys;
    const auto keep = [&](const std::string& name) {
        if (const auto row = rows.find(name); row != rows.end()) keys.emplace(name, row->second.key);
    };
    if (seen.unknown)
        for (const auto& [name, row] : rows) keep(name);
    else
        for (const auto& raw : seen.names) keep(text::make_valid(raw));
    return keys;
}

void note_untold(Slot& slot, const std::set<std::string>& changed,
                 const std::unordered_map<std::string, std::string>& keys_before) {
    const auto& own = cache().own_writes;
    for (const auto& name : changed) {
        if (!own.empty() && own.contains((slot.folder / name).lexically_normal())) continue;
        if (slot.rows.contains(name))
            slot.untold.push_back({name, {}});
        else if (const auto key = keys_before.find(name); key != keys_before.end() && !key->second.empty())
            slot.untold.push_back({name, key->second});
    }
}

// A start that trusted the folder's time lists the folder here: an entry file
// rewritten in place by another program keeps the folder's time, a link's
// target changes unseen. Each name whose row and listing differ is looked at
// as it stands now, as the watch's names are, so a change made since the
// listing is not undone; the pages are told of every row that changed. Once
// the rows are checked, a look notes the folder's time for the next start:
// until then no look may, and a program that ends soon after would leave
// its next start to list the whole folder.
void verify_aside(Slot& slot) {
    run_aside([folder = slot.folder, id = slot.id] {
        std::optional<lib::Result<platform::DirListing, std::error_code>> listed;
        run_lowered([&] { listed.emplace(platform::list_dir(folder, true)); });
        auto& listing = *listed;
        std::vector<EntryChange> corrections;
        {
            Cache& c = cache();
            std::lock_guard guard(c.lock);
            if (c.slot && c.slot->id == id && c.slot->verifying) {
                Slot& slot = *c.slot;
                slot.verifying = false;
                if (!listing || listing->broken) {
                    if (!listing && listing.error() != std::errc::no_such_file_or_directory)
                        logs::warn("каталог истории не читается (" + storage::read_reason(listing.error()) +
                                   ") — отдаю индекс как есть");
                    // The next look lists the folder itself.
                    slot.watch.reset();
                    slot.folder_changed_ns.reset();
                } else {
                    std::vector<std::string> differ;
                    std::unordered_set<std::string> listed;
                    for (const auto& item : listing->items) {
                        if (!json_extension(item.name)) continue;
                        std::string name = text::make_valid(item.name);
                        const auto row = slot.rows.find(name);
                        if (row == slot.rows.end() || item.stat_failed || row->second.size != item.size ||
                            row->second.modified_ns != modified_of(item) || name != item.name)
                            differ.push_back(item.name);
                        listed.insert(std::move(name));
                    }
                    for (const auto& [name, row] : slot.rows)
                        if (!listed.contains(name)) differ.push_back(name);
                    std::unordered_map<std::string, std::string> keys;
                    for (const auto& name : differ)
                        if (const auto row = slot.rows.find(text::make_valid(name)); row != slot.rows.end())
                            keys.emplace(row->first, row->second.key);
                    std::set<std::string> changed;
                    if (!match_names(folder, differ, slot.rows, changed, slot.unreadable) || lists_links(*listing))
                        slot.watch.reset();
                    for (const auto& name : changed) {
                        if (slot.rows.contains(name))
                            corrections.push_back({name, {}});
                        else if (const auto key = keys.find(name); key != keys.end() && !key->second.empty())
                            corrections.push_back({name, key->second});
                    }
                    if (!changed.empty()) keep_changed(slot, changed);
                }
                if (slot.watch) {
                    std::size_t unread = 0;
                    (void)refresh(folder, false, nullptr, &unread);
                }
            }
        }
        tell_pages(folder, corrections);
    });
}

// Looks at the folder again aside once its time is settled, so that the look
// may note it. The cache lock is held.
void look_when_settled(Slot& slot, std::int64_t wait_ns) {
    run_aside([folder = slot.folder, id = slot.id, wait_ns] {
        if (!pause_aside(std::chrono::nanoseconds(std::max<std::int64_t>(0, wait_ns)))) return;
        Cache& c = cache();
        std::lock_guard guard(c.lock);
        if (!c.slot || c.slot->id != id) return;
        c.slot->note_coming = false;
        std::size_t unread = 0;
        (void)refresh(folder, false, nullptr, &unread);
    });
}

// The rows a start takes from the index files were readable when indexed,
// but rights taken away since leave a file's size and time as they were:
// aside, each row's file is opened once, and those that no longer open
// leave the rows for the unreadable ones, are named in the log and told to
// the pages, within seconds of the start rather than when their page is
// read. The cache lock is held.
void check_rows_aside(const Slot& slot) {
    std::vector<std::string> names;
    names.reserve(slot.rows.size());
    for (const auto& [name, row] : slot.rows) names.push_back(name);
    run_aside([folder = slot.folder, id = slot.id, names = std::move(names)] {
        std::vector<std::string> refused;
        run_lowered([&] { refused = no_longer_readable(folder, names); });
        if (refused.empty()) return;
        json keys = json::array();
        std::size_t total = 0;
        std::size_t unreadable = 0;
        {
            Cache& c = cache();
            std::lock_guard guard(c.lock);
            if (!c.slot || c.slot->id != id) return;
            Slot& slot = *c.slot;
            for (const auto& name : refused) {
                const auto row = slot.rows.find(name);
                if (row == slot.rows.end()) continue;
                if (!row->second.key.empty()) keys.push_back(row->second.key);
                slot.rows.erase(row);
                slot.unstored.insert(name);
                slot.unreadable.insert(name);
            }
            slot.sorted.reset();
            slot.by_name.reset();
            std::vector<std::string> first_seen;
            for (const auto& name : slot.unreadable)
                if (slot.named_unreadable.insert(name).second) first_seen.push_back(name);
            if (!first_seen.empty()) log_unreadable(first_seen);
            total = slot.rows.size() + slot.unread.size();
            unreadable = slot.unreadable.size();
        }
        events::emit("history:unreadable", json{{"unreadable", unreadable}, {"total", total}, {"keys", keys}});
    });
}

// The refresh of every look; the rows in order only when `in_order`, else
// none (a count needs no order). With `unread`, rows still being read aside
// are not waited for, and their number is given there. The cache lock is held.
Snapshot refresh(const fs::path& folder, bool in_order, std::size_t* count, std::size_t* unread) {
    Cache& c = cache();
    std::optional<Slot> held = std::move(c.slot);
    c.slot.reset();
    Slot slot;
    const bool held_here = held && held->folder.lexically_normal() == folder.lexically_normal();
    static std::uint64_t slots = 0;
    if (held_here)
        slot = std::move(*held);
    else
        slot.id = ++slots;
    held.reset();
    slot.folder = folder;
    std::set<std::string> changed;
    // Rows the program's own reading aside brought in: stored like any
    // change, but never told to the pages as another program's.
    std::set<std::string> read_in;
    if (slot.reading.valid() &&
        (!unread || slot.reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready))
        finish_reading(slot, read_in);

    // Read before the listing: a change made meanwhile shows at the next look.
    const auto folder_changed = changed_ns(folder);
    if (!slot.settle_ns) slot.settle_ns = settled_after_ns(folder);
    const std::int64_t settle_ns = *slot.settle_ns;
    const bool settled = folder_changed && wall_ns() - *folder_changed >= settle_ns;
    bool matches = true;
    const platform::DirChanges seen =
            slot.watch ? slot.watch->take() : platform::DirChanges{.unknown = true, .names = {}};
    std::optional<lib::Result<platform::DirWatch, std::error_code>> watch;
    std::future<lib::Result<platform::DirListing, std::error_code>> listed;
    // After a start, a folder whose time is the one the index files were last
    // found to match had no entry added, removed or renamed since: the rows
    // are taken as they are, and the listing is checked against them aside.
    bool trusted = !held_here && seen.unknown && folder_changed && peek_listed(folder) == folder_changed;
    // A start without index files has a row for no file, so it lists the
    // names alone: each file gets its size and time as it is read.
    struct stat rows_file {};
    const bool by_name = !held_here && ::stat(index_path(folder).c_str(), &rows_file) != 0 && errno == ENOENT;
    const auto list_aside = [&] {
        listed = std::async(std::launch::async | std::launch::deferred, [folder, by_name] {
            return by_name ? platform::list_names(folder) : platform::list_dir(folder, true);
        });
    };
    if (seen.unknown) {
        finish_reading(slot, read_in);
        slot.watch.reset();
        // Opened before the listing, so that nothing done during it goes unseen.
        watch.emplace(platform::DirWatch::open(folder));
        // The folder is listed while the index files are read: after a start
        // both are needed, and neither waits for the other.
        if (!trusted) list_aside();
    }
    // A rows file without a head that fits it (an older version's, or one
    // whose time a copy did not keep) is read in whole: hundreds of megabytes
    // for a long history, so that one is read aside once the first pages are
    // answered from the newest files.
    bool rows_file_unread = false;
    if (!held_here) {
        if (auto from_head = read_index_head(folder, slot.disk)) {
            slot.rows = std::move(*from_head);
            slot.texts_pending = true;
        } else {
            rows_file_unread = !by_name;
        }
    }
    const auto read_rows_file = [&] {
        if (auto from_file = read_index_files(folder, slot.disk)) slot.rows = std::move(*from_file);
        rows_file_unread = false;
    };
    // Only index files the program wrote together are trusted: a rows file
    // without its head was written by someone else, or by an older version.
    if (trusted && (slot.disk.listed_folder_ns != folder_changed || !*watch || !slot.texts_pending)) {
        trusted = false;  // the files as read say otherwise
        list_aside();
    }
    // Rows already known that a look finds changed were changed by another
    // program (the program's own writes note their rows as they write).
    const bool telling = held_here && telling_pages().load();
    const auto keys_before = telling ? keys_of_rows(slot.rows, seen) : std::unordered_map<std::string, std::string>{};
    if (trusted) {
        slot.watch = std::move(**watch);
        slot.verifying = true;
        verify_aside(slot);
    } else if (seen.unknown) {
        auto listing = listed.get();
        // Index files written meanwhile give rows to compare with each file.
        if (by_name && !slot.rows.empty()) listing = platform::list_dir(folder, true);
        if (rows_file_unread && !(unread && listing && entry_items(*listing) >= kReadAsideFrom)) read_rows_file();
        if (!listing && listing.error() != std::errc::no_such_file_or_directory) {
            logs::warn("каталог истории не читается (" + storage::read_reason(listing.error()) +
                       ") — отдаю индекс как есть");
            matches = false;
        } else {
            // Only a look that takes the rows known so far leaves files to read aside.
            std::vector<Fresh> later;
            // The keys of the files left for later are looked for at once,
            // beside the reading of the first ones.
            std::shared_ptr<KeyScan> keys;
            match_listing(folder, listing ? &*listing : nullptr, slot.rows, changed, slot.unreadable,
                          unread ? &later : nullptr,
                          [&](std::vector<std::string> names) { keys = start_key_scan(folder, std::move(names)); });
            if (!later.empty()) read_aside(slot, std::move(later), std::move(keys), rows_file_unread);
            matches = listing && !listing->broken;
            if (*watch && matches && !lists_links(*listing)) slot.watch = std::move(**watch);
        }
    } else {
        // Names the watch reports are looked at now, not by the reader.
        for (const auto& name : seen.names) slot.unread.erase(text::make_valid(name));
        if (!match_names(folder, seen.names, slot.rows, changed, slot.unreadable)) slot.watch.reset();
    }

    if (!held_here && !slot.rows.empty()) check_rows_aside(slot);
    if (telling) note_untold(slot, changed, keys_before);
    changed.merge(read_in);
    slot.unstored.insert(changed.begin(), changed.end());
    store(slot);

    if (!changed.empty()) {
        slot.sorted.reset();
        slot.by_name.reset();
    }
    if (in_order && !slot.sorted) sort_rows(slot);
    if (count) *count = slot.rows.size() + slot.unread.size();
    if (unread) *unread = slot.unread.size();
    slot.folder_changed_ns = matches ? folder_changed : std::nullopt;
    slot.folder_settled = settled;
    // Noted for the next start once the files hold every row: at a time that
    // lies far enough back, a change after it cannot leave it as it was.
    if (matches && settled && !slot.verifying && slot.unstored.empty() && !slot.write_failed && !slot.reading.valid() &&
        !slot.disk.writing && slot.disk.listed_folder_ns != folder_changed)
        (void)append_listed(folder, *folder_changed, slot.disk);
    // A program that quits right after a change would otherwise leave its
    // next start to list the whole folder.
    // (Not for a folder whose time lies ahead of the clock: it settles only
    // once the clock has caught up, and the next start lists it.)
    if (const std::int64_t now = wall_ns();
        matches && !settled && folder_changed && *folder_changed <= now && slot.watch && !slot.note_coming) {
        slot.note_coming = true;
        look_when_settled(slot, *folder_changed + settle_ns - now);
    }
    Snapshot sorted = slot.sorted;
    c.slot = std::move(slot);
    return sorted;
}

}  // namespace

std::shared_ptr<const std::vector<HistoryIndexRow>> index_rows(const fs::path& folder, std::size_t* unread,
                                                               IndexProgress* progress) {
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    auto rows = refresh(folder, true, nullptr, unread);
    if (progress) {
        *progress = {};
        if (c.slot && c.slot->reading.valid() && !c.slot->unread.empty()) {
            const Slot& slot = *c.slot;
            // Names looked at meanwhile left the files still to read, so the
            // count read aside is capped by those it may still bring.
            const std::size_t aside =
                    std::min(slot.read_aside->done.load(std::memory_order_relaxed), slot.reading_files);
            const std::size_t unread_now = slot.unread.size();
            const std::size_t behind = std::min(unread_now, slot.reading_files - aside);
            progress->files = slot.rows.size() + unread_now;
            progress->read = progress->files - behind;
        }
    }
    return rows;
}

std::size_t index_size(const fs::path& folder) {
    std::lock_guard guard(cache().lock);
    std::size_t count = 0, unread = 0;
    (void)refresh(folder, false, &count, &unread);
    return count;
}

namespace {

// Brings the rows in memory up to the folder unless nothing was added,
// removed or renamed in it since they were taken, and its watch saw no file
// written since: a file another program was still writing at the last look
// gets its bytes without a change of the folder's time.
void make_current(const fs::path& folder) {
    Cache& c = cache();
    bool current = false;
    {
        std::lock_guard guard(c.lock);
        const auto& slot = c.slot;
        current = slot && slot->folder.lexically_normal() == folder.lexically_normal() && slot->folder_changed_ns &&
                  slot->folder_settled && slot->folder_changed_ns == changed_ns(folder) && !slot->reading.valid() &&
                  (!slot->watch || slot->watch->quiet());
    }
    if (!current) (void)index_rows(folder);
}

// The rows of one key bucket; the cache lock is held.
std::vector<const HistoryIndexRow*> bucket_rows(Slot& slot, std::string_view key) {
    std::vector<const HistoryIndexRow*> found;
    if (!slot.by_name) slot.by_name = names_of(slot.rows);
    if (const auto bucket = slot.by_name->find(std::string(key_name(key))); bucket != slot.by_name->end())
        for (const auto& file : bucket->second)
            if (const auto row = slot.rows.find(file); row != slot.rows.end()) found.push_back(&row->second);
    return found;
}

// Each file once, at the place of its newest row.
std::vector<std::string> newest_first(std::vector<const HistoryIndexRow*> found) {
    std::sort(found.begin(), found.end(), [](const HistoryIndexRow* a, const HistoryIndexRow* b) {
        if (a->created_at != b->created_at) return a->created_at > b->created_at;
        return a->file > b->file;
    });
    std::vector<std::string> files;
    files.reserve(found.size());
    std::unordered_set<std::string_view> taken;
    for (const auto* row : found)
        if (taken.insert(row->file).second) files.push_back(row->file);
    return files;
}

// The files a rebuild still reads aside with the keys they may have that
// can name the path of a key in `bucket`: those in it, and with `every`
// (the path exists, so a key of another name may name it too) every other
// key but an empty one. A row for each, creation time 0: a deletion
// meanwhile finds its candidates among them without waiting for every row.
// The cache lock is held.
std::vector<HistoryIndexRow> keys_of(Slot& slot, std::string_view bucket, bool every) {
    // The keys of every file read aside are found first; a deletion takes
    // part in that with every thread it can have, the rows wait meanwhile.
    constexpr unsigned kDeletionThreads = 8;
    slot.key_scan->finish(kDeletionThreads);
    std::vector<HistoryIndexRow> rows;
    const auto& names = slot.key_scan->names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto* keys = slot.key_scan->keys_at(i);
        if (!keys || !slot.unread.contains(names[i])) continue;
        for (const auto& key : *keys) {
            if (key_name(key) != bucket && (!every || key.empty())) continue;
            HistoryIndexRow row;
            row.file = names[i];
            row.key = key;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// The files a rebuild still reads aside that are named as the program names
// an entry created at `at` ("<at>-…"), read now with every key they may
// have: a few files, where the keys of all of them cost a long history
// seconds from a cold disk. The cache lock is held.
std::vector<HistoryIndexRow> keys_of_named(const Slot& slot, std::uint64_t at) {
    const std::string stamp = std::to_string(at) + "-";
    std::vector<std::string> names;
    for (const std::string_view name : slot.unread)
        if (name.starts_with(stamp)) names.emplace_back(name);
    KeyScan scan(slot.folder, std::move(names));
    scan.finish(1);
    std::vector<HistoryIndexRow> rows;
    for (std::size_t i = 0; i < scan.names().size(); ++i) {
        const auto* keys = scan.keys_at(i);
        if (!keys) continue;
        for (const auto& key : *keys) {
            HistoryIndexRow row;
            row.file = scan.names()[i];
            row.key = key;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

}  // namespace

std::shared_ptr<const std::vector<HistoryIndexRow>> searchable_rows(const fs::path& folder) {
    auto rows = index_rows(folder);
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    if (!c.slot || !c.slot->texts_pending) return rows;
    fill_texts(*c.slot);
    sort_rows(*c.slot);
    return c.slot->sorted;
}

namespace {

// Which rows hold the query, by their texts in memory or by the rows of
// `stored` (those of the rows file that hold it). The texts of a long
// history run to tens of megabytes, so a few threads share the scan.
std::vector<std::size_t> positions_holding(const std::vector<HistoryIndexRow>& rows, std::string_view wanted,
                                           const std::vector<StoredMatch>& stored) {
    std::unordered_map<std::string_view, const StoredMatch*> stored_by_name;
    stored_by_name.reserve(stored.size());
    for (const auto& match : stored) stored_by_name.emplace(match.file, &match);
    const ScanQuery query = scan_query(wanted);
    constexpr std::size_t kParallelFrom = 1024;
    constexpr unsigned kMaxScanThreads = 4;
    std::vector<char> hit(rows.size(), 0);
    platform::for_ranges(rows.size(), kParallelFrom, kMaxScanThreads, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const HistoryIndexRow& row = rows[i];
            if (row.search) {
                hit[i] = holds_query(*row.search, query);
                continue;
            }
            // The text the rows file holds for this version of the entry file.
            const auto match = stored_by_name.find(row.file);
            hit[i] = match != stored_by_name.end() && match->second->size == row.size &&
                     match->second->modified_ns == row.modified_ns;
        }
    });
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < hit.size(); ++i)
        if (hit[i]) found.push_back(i);
    return found;
}

}  // namespace

FoundRows rows_holding(const fs::path& folder, std::string_view wanted) {
    auto rows = index_rows(folder);
    std::optional<IndexOnDisk> disk;
    {
        Cache& c = cache();
        std::lock_guard guard(c.lock);
        if (c.slot && c.slot->texts_pending) disk = c.slot->disk;
    }
    std::optional<std::vector<StoredMatch>> stored;
    if (std::any_of(rows->begin(), rows->end(), [](const HistoryIndexRow& row) { return !row.search; })) {
        // Every row without a text in memory came from the head, unchanged
        // since: the rows file the head belongs to holds its text. Should
        // that file be gone or replaced, the texts are read as a rewrite
        // reads them.
        if (disk) stored = stored_rows_holding(folder, *disk, wanted);
        if (!stored) rows = searchable_rows(folder);
    }
    auto found = positions_holding(*rows, wanted, stored.value_or(std::vector<StoredMatch>{}));
    return {std::move(rows), std::move(found)};
}

std::vector<std::string> files_for_key(const fs::path& folder, std::string_view key) {
    make_current(folder);
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    if (!c.slot) return {};
    return newest_first(bucket_rows(*c.slot, key));
}

namespace {

// The body of both lookups by path: with `named_at`, a rebuild's files still
// read aside are looked at only when named for that creation time.
SamePathFiles same_path_files(const fs::path& folder, std::string_view key, std::optional<std::uint64_t> named_at) {
    // Through the folder's watch, not its time alone: a file written within
    // the clock's tick of the last look leaves that time as it was.
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    std::size_t unread = 0;
    // No order needed: the matches are put in order below. A rebuild still
    // reading aside is not waited for: its files are looked at by key below.
    (void)refresh(folder, false, nullptr, &unread);
    if (!c.slot) return {};
    auto found = bucket_rows(*c.slot, key);
    // Texts that differ can only name one file when both name an existing
    // one: the same file, found by its device and inode.
    struct stat wanted {};
    const bool exists = !key.empty() && ::stat(std::string(key).c_str(), &wanted) == 0;
    const std::string_view bucket = key_name(key);
    std::vector<HistoryIndexRow> aside;
    if (unread && named_at) {
        aside = keys_of_named(*c.slot, *named_at);
    } else if (unread) {
        const PausedReading paused(c.slot->read_aside);
        aside = keys_of(*c.slot, bucket, exists);
    }
    const bool whole = !unread || !named_at;
    for (const auto& row : aside)
        if (key_name(row.key) == bucket) found.push_back(&row);
    if (!exists) return {newest_first(std::move(found)), whole};
    std::vector<const HistoryIndexRow*> others;
    for (const auto& [file, row] : c.slot->rows)
        if (!row.key.empty() && key_name(row.key) != bucket) others.push_back(&row);
    for (const auto& row : aside)
        if (!row.key.empty() && key_name(row.key) != bucket) others.push_back(&row);
    std::vector<char> same(others.size(), 0);
    constexpr std::size_t kParallelFrom = 2048;
    constexpr unsigned kMaxStatThreads = 4;
    platform::for_ranges(others.size(), kParallelFrom, kMaxStatThreads, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            struct stat st {};
            same[i] = ::stat(others[i]->key.c_str(), &st) == 0 && st.st_dev == wanted.st_dev &&
                      st.st_ino == wanted.st_ino;
        }
    });
    for (std::size_t i = 0; i < others.size(); ++i)
        if (same[i]) found.push_back(others[i]);
    return {newest_first(std::move(found)), whole};
}

}  // namespace

std::vector<std::string> files_for_same_path(const fs::path& folder, std::string_view key) {
    return same_path_files(folder, key, std::nullopt).files;
}

SamePathFiles files_first_for_entry(const fs::path& folder, std::string_view key, std::uint64_t created_at) {
    return same_path_files(folder, key, created_at);
}

std::optional<std::int64_t> folder_changed_ns(const fs::path& folder) { return changed_ns(folder); }

OwnEntryWrite::OwnEntryWrite(fs::path file) : file_(std::move(file).lexically_normal()) {
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    c.own_writes.insert(file_);
    folder_before_ = changed_ns(file_.parent_path());
}

OwnEntryWrite::~OwnEntryWrite() {
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    c.own_writes.erase(file_);
}

void OwnEntryWrite::written(std::string_view bytes) {
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    auto& slot = c.slot;
    const fs::path& file = file_;
    const fs::path folder = file.parent_path();
    if (!slot || slot->folder.lexically_normal() != folder) return;
    // The row is the program's own whatever else changed meanwhile: left to
    // the next refresh, a look would take the file for another program's.
    const bool alone = folder_before_ && slot->folder_changed_ns == folder_before_;
    const std::string name = file.filename().string();
    slot->unread.erase(name);
    slot->unreadable.erase(name);
    if (const auto old = slot->rows.find(name); old != slot->rows.end()) {
        if (slot->by_name) std::erase((*slot->by_name)[std::string(key_name(old->second.key))], name);
        slot->rows.erase(old);
    }
    struct stat st {};
    HistoryIndexRow row;
    if (::stat(file.c_str(), &st) != 0 || !build_row(bytes, row)) return slot->folder_changed_ns.reset();
    row.file = name;
    row.size = static_cast<std::uint64_t>(st.st_size);
    const std::int64_t modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    row.modified_ns = modified < 0 ? 0 : static_cast<std::uint64_t>(modified);
    if (slot->by_name) (*slot->by_name)[std::string(key_name(row.key))].push_back(name);
    slot->rows.insert_or_assign(name, std::move(row));
    slot->sorted.reset();
    slot->unstored.insert(name);
    // The write just made the folder's time: another program's file in its
    // tick shows only to a look. Another change before it (a look aside may
    // have noted it) leaves the rest to the next refresh.
    if (alone)
        slot->folder_changed_ns = changed_ns(folder);
    else
        slot->folder_changed_ns.reset();
    slot->folder_settled = false;
}

std::vector<HistoryIndexRow> load_index(const fs::path& folder) { return *searchable_rows(folder); }

void tell_pages(const fs::path& folder, const std::vector<EntryChange>& changes) {
    for (const auto& c : changes) {
        if (!c.gone_key.empty()) {
            events::emit("history:removed", json{{"key", c.gone_key}});
            continue;
        }
        auto entry = fsutil::read_work_file(folder / c.file);
        if (!entry) continue;
        auto value = json::parse(*entry, nullptr, false);
        if (value.is_object()) events::emit("history:added", value);
    }
}

void keep_outside_changes() { telling_pages() = true; }

std::vector<EntryChange> take_outside_changes(const fs::path& folder) {
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    // Rows nobody asked for yet: the first page lists the folder as it is.
    if (!c.slot || c.slot->folder.lexically_normal() != folder.lexically_normal()) return {};
    std::size_t unread = 0;
    (void)refresh(folder, false, nullptr, &unread);
    return c.slot ? std::exchange(c.slot->untold, {}) : std::vector<EntryChange>{};
}

std::size_t index_unreadable(const fs::path& folder) {
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    if (!c.slot || c.slot->folder.lexically_normal() != folder.lexically_normal()) return 0;
    Slot& slot = *c.slot;
    std::vector<std::string> first_seen;
    for (const auto& name : slot.unreadable)
        if (slot.named_unreadable.insert(name).second) first_seen.push_back(name);
    if (!first_seen.empty()) log_unreadable(first_seen);
    return slot.unreadable.size();
}

std::size_t take_unreadable(const fs::path& folder, const std::vector<std::string>& files) {
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    if (!c.slot || c.slot->folder.lexically_normal() != folder.lexically_normal()) return 0;
    Slot& slot = *c.slot;
    std::size_t taken = 0;
    for (const auto& name : files) {
        const auto row = slot.rows.find(name);
        if (row == slot.rows.end()) continue;
        slot.rows.erase(row);
        slot.unstored.insert(name);
        ++taken;
        // One removed meanwhile is gone, not unreadable.
        struct stat st {};
        if (::lstat((folder / name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) slot.unreadable.insert(name);
    }
    if (taken) {
        slot.sorted.reset();
        slot.by_name.reset();
    }
    return taken;
}

}  // namespace history
