#include "config/config.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "events/notices.h"
#include "storage/write_failure.h"
#include "lib/json_in.h"
#include "lib/text.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "platform/fs.h"
#include "storage/fsutil.h"
#include "storage/paths.h"

namespace config {
namespace {

std::vector<std::string_view> split_key(std::string_view key) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = key.find('.', start);
        out.push_back(key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

std::filesystem::path broken_copy_path(const std::filesystem::path& path) {
    auto broken = path;
    return broken.replace_extension("json.broken");
}

// Settings are a few kilobytes; a file past this was not written by the program.
constexpr std::uint64_t kSettingsFileLimit = 4ull << 20;

// Told on screen once a run: every read of a damaged file sets it aside again.
void tell_settings_set_aside() {
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        events::notice(
                "Файл настроек не прочитался и отложен — программа работает с настройками по умолчанию, "
                "подробности в журнале",
                true);
}

void quarantine(const std::filesystem::path& path, const std::string& log_text) {
    logs::error(log_text);
    tell_settings_set_aside();
    std::error_code ec;
    std::filesystem::copy_file(path, broken_copy_path(path), std::filesystem::copy_options::overwrite_existing, ec);
}

// The last settings read or written. It answers every read while the file
// on disk keeps the stamp it had then, and it is `settled` only when that
// stamp can tell a later change: a file that parsed as an object, old enough
// and unchanged through its read. A damaged one is logged and copied at every
// read, as before. A thread kept off the disk answers from it whatever it is.
struct ParsedCopy {
    std::filesystem::path path;
    std::optional<platform::FileStamp> stamp;
    Config value;
    bool settled = false;
};

struct ParsedCache {
    std::mutex lock;
    std::optional<ParsedCopy> copy;
    std::uint64_t disk_reads = 0;
};

ParsedCache& parsed_cache() {
    static ParsedCache cache;
    return cache;
}

// The settings of this run that no file holds: the file in place could not
// be read (`unreadable` says where and why, and every writer fails), or a
// change the program made on its own could not be saved. Loads answer from
// it for the rest of the run, without reading the file: the verdict is told
// once, and holds while what stands at the place (`stamp`) stays as it was,
// so that a file put right again is read and saved again.
struct RunOnly {
    std::filesystem::path path;
    Config value;
    std::string unreadable;
    std::optional<platform::FileStamp> stamp;
};

std::optional<RunOnly>& run_only_slot() {
    static std::optional<RunOnly> slot;
    return slot;
}

std::optional<RunOnly> run_only(const std::filesystem::path& path) {
    auto& cache = parsed_cache();
    std::lock_guard guard(cache.lock);
    auto& slot = run_only_slot();
    if (!slot || slot->path != path) return std::nullopt;
    if (!slot->unreadable.empty() && platform::file_stamp(path) != slot->stamp) {
        slot.reset();
        return std::nullopt;
    }
    return slot;
}

void keep_run_only(RunOnly kept) {
    auto& cache = parsed_cache();
    std::lock_guard guard(cache.lock);
    run_only_slot() = std::move(kept);
}

void drop_run_only() {
    auto& cache = parsed_cache();
    std::lock_guard guard(cache.lock);
    run_only_slot().reset();
}

// Each text once a run, in the log and on screen.
void tell_once(const std::string& log_text, const std::string& screen_text) {
    static std::mutex lock;
    static std::set<std::string> told;
    {
        std::lock_guard guard(lock);
        if (!told.insert(log_text).second) return;
    }
    logs::warn(log_text);
    events::notice(screen_text, true);
}

std::optional<Config> cached_copy(const std::filesystem::path& path, const platform::FileStamp& stamp) {
    auto& cache = parsed_cache();
    std::lock_guard guard(cache.lock);
    if (!cache.copy || !cache.copy->settled || cache.copy->path != path || !(cache.copy->stamp == stamp))
        return std::nullopt;
    return cache.copy->value;
}

std::optional<Config> last_copy(const std::filesystem::path& path) {
    auto& cache = parsed_cache();
    std::lock_guard guard(cache.lock);
    if (!cache.copy || cache.copy->path != path) return std::nullopt;
    return cache.copy->value;
}

void keep_copy(ParsedCopy copy) {
    auto& cache = parsed_cache();
    std::lock_guard guard(cache.lock);
    cache.copy = std::move(copy);
}

// What is on disk is no longer known to be the copy, which stays what the
// file last said.
void unsettle_copy() {
    auto& cache = parsed_cache();
    std::lock_guard guard(cache.lock);
    if (cache.copy) cache.copy->settled = false;
}

thread_local bool t_off_the_disk = false;

// Whether a read aside is under way.
std::atomic<bool> g_reading_aside{false};

// A changed file is read on a thread of its own, one read at a time; the
// next load on a thread kept off the disk answers with what it read.
void read_aside(const std::filesystem::path& path) {
    auto& reading = g_reading_aside;
    if (reading.exchange(true)) return;
    try {
        lib::spawn_thread("vl-settings", [path] {
            {
                std::lock_guard lock(settings_lock());
                (void)read_or_quarantine(path);
            }
            reading = false;
        }).detach();
    } catch (const std::system_error&) {
        reading = false;
    }
}

// A file changed within the last second may change again without its time
// moving (timestamps are coarse), so such a read is not kept.
bool old_enough(const platform::FileStamp& stamp) {
    const auto now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    return stamp.modified_ns < now.count() - 1'000'000'000;
}

bool is_link(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

// Where a settings file that is not read stands, and why: a link's target
// is named, not the link.
std::string unreadable_reason(const fsutil::WriteTarget& target, const std::error_code& read_error) {
    if (target.error == std::errc::no_such_file_or_directory)
        return "папки " + target.place.parent_path().string() + " нет";
    return target.place.string() + ": " + storage::read_reason(target.error ? target.error : read_error);
}

lib::Result<Config> read_from_disk(const std::filesystem::path& path, bool& parsed_object) {
    {
        auto& cache = parsed_cache();
        std::lock_guard guard(cache.lock);
        ++cache.disk_reads;
    }
    parsed_object = false;
    // Dotfile managers keep the settings as a link into their own folder.
    auto bytes = fsutil::read_work_file(path, kSettingsFileLimit, fsutil::Links::Follow);
    if (!bytes) {
        const bool link = is_link(path);
        const auto target = fsutil::write_target(path);
        // A link to a file not there yet is a settings file to come, made at
        // the first save where the link leads.
        if (bytes.error() == std::errc::no_such_file_or_directory && !target.error) return Config::object();
        // A FIFO, a device or megabytes in its place were never the
        // program's settings: out of the way, so the next save writes a
        // file. A link stays the user's whatever it leads to.
        if (fsutil::is_refused_work_file(bytes.error()) && !link) {
            fsutil::set_aside(path, "config.json", bytes.error());
            tell_settings_set_aside();
            return Config::object();
        }
        return lib::fail("config.json сейчас не читается (" + unreadable_reason(target, bytes.error()) + ")");
    }
    std::string_view body = *bytes;
    if (const std::size_t bad = text::first_invalid_utf8(body); bad != body.size()) {
        quarantine(path, "config.json не в UTF-8 (invalid utf-8 sequence at byte " + std::to_string(bad) +
                                 ") — читаю как пустой");
        return Config::object();
    }
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    while (body.substr(0, kBom.size()) == kBom) body.remove_prefix(kBom.size());
    auto parsed = lib::parse_json(body);
    // Every setting lives in the root object: any other root is as unusable as
    // a syntax error, and the first save would silently drop it.
    if (parsed && !parsed->is_object()) parsed = lib::fail(std::string("корень не объект, а ") + parsed->type_name());
    if (!parsed) {
        quarantine(path, "config.json не разобран (" + parsed.error() + ") — читаю как пустой");
        return Config::object();
    }
    parsed_object = true;
    return std::move(parsed).value();
}

}  // namespace

void wait_reads_aside_for_tests() {
    while (g_reading_aside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::uint64_t disk_reads_for_tests() {
    auto& cache = parsed_cache();
    std::lock_guard guard(cache.lock);
    return cache.disk_reads;
}

std::mutex& settings_lock() {
    static std::mutex lock;
    return lock;
}

std::filesystem::path config_path() { return paths::data_dir() / "config.json"; }

lib::Result<Config> read_or_quarantine(const std::filesystem::path& path) {
    if (auto kept = run_only(path)) {
        if (!kept->unreadable.empty()) return lib::fail(kept->unreadable);
        return std::move(kept->value);
    }
    const auto before = platform::file_stamp(path);
    if (before)
        if (auto copy = cached_copy(path, *before)) return std::move(*copy);
    bool parsed_object = false;
    auto read = read_from_disk(path, parsed_object);
    if (!read) {
        // The run goes on with what the file last said (nothing, at the
        // start), told once; no writer puts a file of defaults in its place.
        keep_run_only({path, last_copy(path).value_or(Config::object()), read.error(), before});
        unsettle_copy();
        tell_once(read.error() + " — работаю с настройками по умолчанию, изменения не сохраняются до перезапуска",
                  read.error() +
                          " — программа работает с настройками по умолчанию, изменения этого запуска не "
                          "сохранятся");
        return read;
    }
    // A file that changed while it was read is read again next time.
    const bool settled = parsed_object && before && old_enough(*before) && platform::file_stamp(path) == before;
    keep_copy({path, before, *read, settled});
    return read;
}

void keep_reads_off_this_thread() {
    // Its first read is the copy's, made before the thread is kept off.
    (void)load();
    t_off_the_disk = true;
}

Config load() {
    const auto path = config_path();
    if (auto kept = run_only(path)) return std::move(kept->value);
    // The kept copy answers without the lock a writer holds through its save,
    // so the window's thread never waits on another thread's disk: the file
    // it was parsed from is still the one in place, and a save in progress
    // replaces that file only by a rename.
    if (const auto stamp = platform::file_stamp(path))
        if (auto copy = cached_copy(path, *stamp)) return std::move(*copy);
    // A file another program changed is read aside: meanwhile the window
    // goes on with what the file said before.
    if (t_off_the_disk)
        if (auto last = last_copy(path)) {
            read_aside(path);
            return std::move(*last);
        }
    std::lock_guard lock(settings_lock());
    auto read = read_or_quarantine(path);
    if (!read) return run_only(path).value_or(RunOnly{}).value;
    return std::move(read).value();
}

const nlohmann::json* find(const Config& settings, std::string_view key) {
    const nlohmann::json* cur = &settings;
    for (const auto seg : split_key(key)) {
        if (!cur->is_object()) return nullptr;
        const auto it = cur->find(std::string(seg));
        if (it == cur->end()) return nullptr;
        cur = &*it;
    }
    return cur;
}

double get_f64(const Config& settings, std::string_view key, double def) {
    const auto* v = find(settings, key);
    if (!v) return def;
    if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
    if (v->is_number_unsigned()) return static_cast<double>(v->get<std::uint64_t>());
    if (v->is_number_integer()) return static_cast<double>(v->get<std::int64_t>());
    if (v->is_number_float()) return v->get<double>();
    return def;
}

bool get_bool(const Config& settings, std::string_view key, bool def) {
    return get_f64(settings, key, def ? 1.0 : 0.0) >= 0.5;
}

std::optional<std::string> get_str(const Config& settings, std::string_view key) {
    const auto* v = find(settings, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

void set_path(Config& settings, std::string_view key, nlohmann::json value) {
    if (!settings.is_object()) settings = Config::object();
    const auto segs = split_key(key);
    nlohmann::json* cur = &settings;
    for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
        auto& member = (*cur)[std::string(segs[i])];
        if (!member.is_object()) member = nlohmann::json::object();
        cur = &member;
    }
    (*cur)[std::string(segs.back())] = std::move(value);
}

std::string serialize(const Config& settings) { return settings.dump(2); }

lib::Status save(const Config& settings) {
    const auto path = config_path();
    if (auto kept = run_only(path); kept && !kept->unreadable.empty()) return lib::fail(kept->unreadable);
    const std::string text = serialize(settings);
    // A link into a dotfiles folder stays one: the file it leads to is saved,
    // and named when it refuses.
    const auto written = fsutil::write_atomic(path, text, fsutil::Links::Follow);
    if (!written) {
        unsettle_copy();
        const auto target = fsutil::write_target(path);
        return lib::fail("не удалось сохранить " + target.place.string() + ": " +
                         storage::write_reason(written.error()));
    }
    drop_run_only();
    // Written through: the copy is what the next read would parse.
    auto saved = lib::parse_json(text);
    const auto stamp = platform::file_stamp(path);
    if (saved && saved->is_object())
        keep_copy({path, stamp, std::move(*saved), stamp.has_value()});
    else
        unsettle_copy();
    return {};
}

std::optional<nlohmann::json> notion_section(const Config& settings) {
    const auto* v = find(settings, "integrations.notion");
    if (!v) return std::nullopt;
    return *v;
}

lib::Status update(const std::function<void(Config&)>& change) {
    std::lock_guard lock(settings_lock());
    auto read = read_or_quarantine(config_path());
    if (!read) return lib::fail(read.error());
    change(*read);
    return save(*read);
}

void update_for_run(const std::function<void(Config&)>& change) {
    std::lock_guard lock(settings_lock());
    const auto path = config_path();
    auto read = read_or_quarantine(path);
    // A file not read was told so once, and keeps what it holds.
    auto kept = run_only(path).value_or(RunOnly{path, Config::object(), {}, std::nullopt});
    Config value = read ? std::move(read).value() : std::move(kept.value);
    change(value);
    const auto saved = read ? save(value) : lib::Status{};
    kept.value = std::move(value);
    if (!read || !saved) keep_run_only(std::move(kept));
    if (!saved)
        tell_once(saved.error() + " — изменения этого запуска действуют до выхода",
                  "Настройки не сохранились (" + saved.error() + ") — они действуют до выхода из программы");
}

}  // namespace config
