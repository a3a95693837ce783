#include "compress/journal.h"

#include <atomic>
#include <condition_variable>
#include <limits>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "lib/exit_flags.h"
#include "lib/json_in.h"
#include "lib/text.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "storage/fsutil.h"
#include "storage/paths.h"
#include "storage/write_failure.h"

namespace compress {
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> components(const fs::path& p) {
    std::vector<fs::path> parts;
    for (const auto& part : p) {
        if (part.empty() || part == ".") continue;
        parts.push_back(part);
    }
    return parts;
}

// Rejects an object that names a key twice: the journal is damaged then.
struct DuplicateKeyGuard {
    std::vector<std::set<std::string>> open;

    void operator()(nlohmann::json::parse_event_t event, const nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start)
            open.emplace_back();
        else if (event == E::object_end && !open.empty())
            open.pop_back();
        else if (event == E::key && !open.empty() && !open.back().insert(parsed.get<std::string>()).second)
            throw std::runtime_error("duplicate key");
    }
};

// The removals asked aside, not yet written.
struct AsideRemovals {
    std::mutex lock;
    std::condition_variable written;
    std::vector<fs::path> sources;
    bool writing = false;  // a thread writes them
};

// Never destroyed: a writer still going at the end uses it.
AsideRemovals& aside_removals() {
    static auto* removals = new AsideRemovals;
    return *removals;
}

// Takes the removals waiting for the program's journal; the caller holds
// journal_lock(), so none is lost between the take and the write.
std::vector<fs::path> take_aside_removals(const fs::path& path) {
    if (path != journal_path()) return {};
    auto& removals = aside_removals();
    std::lock_guard guard(removals.lock);
    return std::exchange(removals.sources, {});
}

std::size_t drop_sources(std::vector<Entry>& entries, const std::vector<fs::path>& sources) {
    std::size_t dropped = 0;
    for (const auto& source : sources)
        dropped += std::erase_if(entries, [&source](const Entry& e) { return same_source(e.src, source); });
    return dropped;
}

struct Settled {
    std::vector<Entry> entries;
    bool changed = false;  // the removals asked aside dropped something
};

// Reads the journal with the removals asked aside applied. The caller holds
// journal_lock().
Settled read_settled(const fs::path& path) {
    const auto waiting = take_aside_removals(path);
    Settled read{journal_read(path)};
    read.changed = drop_sources(read.entries, waiting) > 0;
    return read;
}

void settle_waiting() {
    const fs::path path = journal_path();
    std::lock_guard lock(journal_lock());
    const auto waiting = take_aside_removals(path);
    if (waiting.empty()) return;
    auto entries = journal_read(path);
    if (drop_sources(entries, waiting) > 0) journal_write(path, entries);
}

void write_aside_removals() {
    for (;;) {
        settle_waiting();
        auto& removals = aside_removals();
        std::lock_guard guard(removals.lock);
        if (removals.sources.empty()) {
            removals.writing = false;
            removals.written.notify_all();
            return;
        }
    }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Entry& e) {
    j = nlohmann::ordered_json{{"src", e.src.string()}, {"part", e.part.string()}, {"height", e.height}};
}

void from_json(const nlohmann::json& j, Entry& e) {
    const bool listed = j.is_array();
    if (listed && j.size() != 3) throw nlohmann::json::type_error::create(302, "not a journal record", &j);
    const auto& height = listed ? j.at(2) : j.at("height");
    // A negative, fractional or oversized height is a damaged record, not a value to wrap.
    if (!height.is_number_unsigned() || height.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        throw nlohmann::json::type_error::create(302, "height is not a 32-bit unsigned number", &j);
    }
    e.src = (listed ? j.at(0) : j.at("src")).get<std::string>();
    e.part = (listed ? j.at(1) : j.at("part")).get<std::string>();
    e.height = height.get<std::uint32_t>();
}

bool same_source(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

fs::path part_path(const fs::path& source, std::string_view suffix) {
    fs::path folder = source.parent_path();
    if (folder.empty()) folder = ".";
    const fs::path name = source.filename();
    std::string stem = name.stem().string();
    if (name.empty() || name == "." || name == ".." || stem.empty() || !text::is_valid_utf8(stem)) stem = "video";
    // Cut to fit: a source whose name is near the file system's limit still
    // gets a work file, and the finished name (".part" dropped) fits as well.
    return folder / fsutil::fitted_name(folder, "", stem, std::string(suffix) + ".part.mp4");
}

std::mutex& journal_lock() {
    static std::mutex lock;
    return lock;
}

fs::path journal_path() { return paths::data_dir() / "compressing.json"; }

std::vector<Entry> journal_read(const fs::path& path) {
    constexpr std::string_view kWhat = "журнал сжатий";
    const auto bytes = fsutil::read_work_file(path);
    if (!bytes) {
        if (fsutil::is_unusable_work_file(bytes.error())) {
            fsutil::set_aside(path, kWhat, bytes.error());
        } else if (bytes.error() == std::errc::is_a_directory) {
            // A folder is the user's: left in place, and named once a run.
            static std::atomic<bool> told{false};
            if (!told.exchange(true))
                logs::warn(std::string(kWhat) + " не читается (" + storage::read_reason(bytes.error()) +
                           ") — прерванные сжатия не продолжатся, пока папка там");
        }
        return {};
    }
    // The next change writes the journal anew, so a damaged one is kept aside.
    const auto damaged = [&] {
        fsutil::set_aside(path, kWhat, fsutil::damaged_work_file());
        return std::vector<Entry>{};
    };
    try {
        const auto read = lib::parse_json(*bytes, DuplicateKeyGuard{});
        if (!read || !read->is_array()) return damaged();
        const auto& parsed = *read;
        std::vector<Entry> entries;
        for (const auto& element : parsed) {
            if (!element.is_object() && !element.is_array()) return damaged();
            entries.push_back(element.get<Entry>());
        }
        return entries;
    } catch (const std::exception&) {
        return damaged();
    }
}

void journal_write(const fs::path& path, const std::vector<Entry>& entries) {
    // One that could be neither read nor set aside is the user's to look at.
    if (const auto there = fsutil::read_work_file(path); !there && fsutil::is_unusable_work_file(there.error())) {
        logs::warn("журнал сжатий не записан: прежний не читается и не отложен");
        return;
    }
    if (entries.empty()) {
        std::error_code ec;
        fs::remove(path, ec);
        if (ec) logs::warn("журнал сжатий не записан: " + storage::remove_reason(ec));
        return;
    }
    std::string bytes;
    try {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& e : entries) list.push_back(e);
        bytes = list.dump();
    } catch (const nlohmann::json::exception& e) {
        // A path that is not valid UTF-8 cannot be stored in JSON.
        logs::warn(std::string("журнал сжатий не записан: ") + e.what());
        return;
    }
    const auto written = fsutil::write_atomic(path, bytes);
    if (!written) logs::warn("журнал сжатий не записан: " + storage::write_reason(written.error()));
}

void journal_add(const fs::path& path, const Entry& entry) {
    std::lock_guard lock(journal_lock());
    auto entries = read_settled(path).entries;
    std::erase_if(entries, [&entry](const Entry& e) { return same_source(e.src, entry.src); });
    entries.push_back(entry);
    journal_write(path, entries);
}

void journal_remove(const fs::path& source) {
    if (lib::exiting.load()) return;
    const fs::path path = journal_path();
    std::lock_guard lock(journal_lock());
    auto read = read_settled(path);
    if (drop_sources(read.entries, {source}) == 0 && !read.changed) return;
    journal_write(path, read.entries);
}

void journal_remove_aside(const fs::path& source) {
    auto& removals = aside_removals();
    {
        std::lock_guard guard(removals.lock);
        removals.sources.push_back(source);
        if (std::exchange(removals.writing, true)) return;
    }
    try {
        lib::spawn_thread("vl-journal", write_aside_removals).detach();
    } catch (const std::system_error& e) {
        // Left to the next change of the journal, or to the exit.
        std::lock_guard guard(removals.lock);
        removals.writing = false;
        removals.written.notify_all();
        logs::warn(std::string("журнал сжатий: поток не запущен — ") + e.what());
    }
}

void journal_settle() {
    settle_waiting();
    auto& removals = aside_removals();
    std::unique_lock guard(removals.lock);
    removals.written.wait(guard, [&] { return !removals.writing; });
}

}  // namespace compress
