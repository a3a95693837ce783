#include "config/config.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "storage/write_failure.h"
#include "lib/json_in.h"
#include "lib/text.h"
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

void quarantine(const std::filesystem::path& path, const std::string& log_text) {
    logs::error(log_text);
    std::error_code ec;
    std::filesystem::copy_file(path, broken_copy_path(path), std::filesystem::copy_options::overwrite_existing, ec);
}

// The last parsed settings file, good while the file on disk keeps the stamp
// it had when it was read or written. Only a file that parsed as an object is
// kept: a damaged one is logged and copied at every read, as before.
struct ParsedCopy {
    std::filesystem::path path;
    platform::FileStamp stamp;
    Config value;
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

std::optional<Config> cached_copy(const std::filesystem::path& path, const platform::FileStamp& stamp) {
    auto& cache = parsed_cache();
    std::lock_guard guard(cache.lock);
    if (!cache.copy || cache.copy->path != path || !(cache.copy->stamp == stamp)) return std::nullopt;
    return cache.copy->value;
}

void keep_copy(const std::filesystem::path& path, std::optional<platform::FileStamp> stamp,
               std::optional<Config> value) {
    auto& cache = parsed_cache();
    std::lock_guard guard(cache.lock);
    if (stamp && value)
        cache.copy = ParsedCopy{path, *stamp, std::move(*value)};
    else
        cache.copy.reset();
}

// A file changed within the last second may change again without its time
// moving (timestamps are coarse), so such a read is not kept.
bool old_enough(const platform::FileStamp& stamp) {
    const auto now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    return stamp.modified_ns < now.count() - 1'000'000'000;
}

lib::Result<Config> read_from_disk(const std::filesystem::path& path, bool& parsed_object) {
    {
        auto& cache = parsed_cache();
        std::lock_guard guard(cache.lock);
        ++cache.disk_reads;
    }
    parsed_object = false;
    auto bytes = fsutil::read_work_file(path, kSettingsFileLimit);
    if (!bytes) {
        if (bytes.error() == std::errc::no_such_file_or_directory) return Config::object();
        // A FIFO, a device, a link or megabytes in its place were never the
        // program's settings: out of the way, so the next save writes a file.
        if (fsutil::is_refused_work_file(bytes.error())) {
            fsutil::set_aside(path, "config.json", bytes.error());
            return Config::object();
        }
        return lib::fail("config.json сейчас не читается (" + storage::read_reason(bytes.error()) + ")");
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
    const auto before = platform::file_stamp(path);
    if (before)
        if (auto copy = cached_copy(path, *before)) return std::move(*copy);
    bool parsed_object = false;
    auto read = read_from_disk(path, parsed_object);
    // A file that changed while it was read is read again next time.
    const bool settled = read && parsed_object && before && old_enough(*before) && platform::file_stamp(path) == before;
    keep_copy(path, settled ? before : std::nullopt, settled ? std::optional<Config>(*read) : std::nullopt);
    return read;
}

Config load() {
    const auto path = config_path();
    // The kept copy answers without the lock a writer holds through its save,
    // so the window's thread never waits on another thread's disk: the file
    // it was parsed from is still the one in place, and a save in progress
    // replaces that file only by a rename.
    if (const auto stamp = platform::file_stamp(path))
        if (auto copy = cached_copy(path, *stamp)) return std::move(*copy);
    std::lock_guard lock(settings_lock());
    auto read = read_or_quarantine(path);
    if (!read) {
        logs::warn(read.error());
        return Config::object();
    }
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
    const std::string text = serialize(settings);
    const auto written = fsutil::write_atomic(path, text);
    if (!written) {
        keep_copy(path, std::nullopt, std::nullopt);
        return lib::fail("не удалось сохранить " + path.string() + ": " + storage::write_reason(written.error()));
    }
    // Written through: the copy is what the next read would parse.
    auto saved = lib::parse_json(text);
    const bool object = saved && saved->is_object();
    keep_copy(path, object ? platform::file_stamp(path) : std::nullopt,
              object ? std::optional<Config>(std::move(*saved)) : std::nullopt);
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

}  // namespace config
