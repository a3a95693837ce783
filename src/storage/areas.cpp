/*
 * Keeps track of the folders the program fills on disk: measures them, remembers the last
 * measurement, empties some and opens them for the user. The list from areas() is rebuilt at each
 * use, and ids are looked up in it, so a page never supplies a path. A scan runs in the
 * background, sends an event per area and one at the end, and stores its result in the settings,
 * where storage_quick finds it without touching the folders' contents. One atomic flag keeps two
 * scans from overlapping.
 */
#include "storage/areas.h"

#include <cstdlib>
#include <ctime>

#include "config/config.h"
#include "events/events.h"
#include "lib/text.h"
#include "logs/log.h"
#include "offload/offload.h"
#include "platform/dir_listing.h"
#include "platform/opener.h"
#include "platform/private_temp.h"
#include "storage/paths.h"

namespace storage {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Follows links, unlike is_real_dir, and treats any error as "not a folder".
bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// A folder itself, not a link to one: what the program measures and clears.
bool is_real_dir(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

// Only inside the program's own private temporary folder: with none there is
// no preview area, never a shared one.
std::optional<fs::path> preview_dir() {
    auto temp = platform::existing_private_temp_dir();
    if (!temp) return std::nullopt;
    return *temp / "preview";
}

// Models lie on this machine only when the configured server does, so a remote address yields no
// area. An unset or blank address counts as the local default.
std::optional<fs::path> ollama_dir() {
    const auto settings = config::load();
    std::string base = text::trim(config::get_str(settings, "ai.ollama.base_url").value_or(""));
    if (base.empty()) base = "http://127.0.0.1:11434";
    const bool local = base.find("127.0.0.1") != std::string::npos || base.find("localhost") != std::string::npos ||
                       base.find("[::1]") != std::string::npos;
    if (!local) return std::nullopt;
    // A variable that points to no existing folder is ignored, and the home folder is tried
    // instead.
    if (const char* env = std::getenv("OLLAMA_MODELS"); env && is_dir(env)) return fs::path(env);
    const char* home = std::getenv("USERPROFILE");
    // HOME is consulted only when USERPROFILE is unset, not when the folder is missing under it.
    if (!home) home = std::getenv("HOME");
    if (home) {
        const fs::path p = fs::path(home) / ".ollama" / "models";
        if (is_dir(p)) return p;
    }
    return std::nullopt;
}

StorageArea measure(const std::string& id, const fs::path& folder) {
    const FolderSize size = folder_size(folder);
    return StorageArea{id, folder.string(), size.bytes, size.files, size.partial};
}

// The path is left out of the cached form; storage_quick supplies current paths separately under
// "known".
json area_json(const StorageArea& a, bool with_path) {
    json out = {{"id", a.id}, {"bytes", a.bytes}, {"files", a.files}, {"partial", a.partial}};
    if (with_path) out["path"] = a.path;
    return out;
}

std::optional<fs::path> area_folder(std::string_view id) {
    for (auto& [aid, folder] : areas())
        if (aid == id) return folder;
    return std::nullopt;
}

}  // namespace

// The order is what a scan reports as "index". Preview and ollama appear only when their folders
// can be determined, so the count can change between calls; the other folders are listed whether
// they exist or not.
std::vector<std::pair<std::string, fs::path>> areas() {
    const fs::path data = paths::data_dir();
    std::vector<std::pair<std::string, fs::path>> out = {
            {"logs", data / "logs"},           {"bugreports", data / "bugreports"},
            {"words", data / "words"},         {"transcripts", data / "transcripts"},
            {"exports", data / "Расшифровки"}, {"updates", data / "updates"},
    };
    if (auto preview = preview_dir()) out.emplace_back("preview", *preview);
    out.emplace_back("models", data / "models");
    out.emplace_back("calls", data / "Созвоны");
    if (auto ollama = ollama_dir()) out.emplace_back("ollama", *ollama);
    return out;
}

// A fixed list of what may be deleted. Transcripts, exports, calls and models are absent, so
// storage_clear refuses them; a newly added area is refused too until it is named here.
bool is_clearable(std::string_view id) {
    return id == "logs" || id == "words" || id == "updates" || id == "preview" || id == "bugreports";
}

// Walks the tree with an explicit stack instead of recursion and adds up file sizes. The time
// limit is checked once per folder, so one huge folder can overrun it; when it strikes, the sums
// so far are returned with partial set.
FolderSize folder_size(const fs::path& folder, std::chrono::steady_clock::duration limit) {
    const auto start = std::chrono::steady_clock::now();
    FolderSize out;
    std::vector<std::pair<fs::path, int>> stack{{folder, 0}};
    while (!stack.empty()) {
        if (std::chrono::steady_clock::now() - start > limit) {
            out.partial = true;
            return out;
        }
        auto [dir, depth] = std::move(stack.back());
        stack.pop_back();
        auto listing = platform::list_dir(dir, false);
        // A folder that can't be listed adds nothing, and the walk goes on.
        if (!listing) continue;
        for (auto& item : listing->items) {
            if (!item.is_dir) {
                ++out.files;
                out.bytes += item.size;
            } else if (depth + 1 <= kMaxDepth) {
                stack.emplace_back(dir / item.name, depth + 1);
            }
        }
    }
    return out;
}

// Function-local, so it is initialised on first use, whichever caller comes first.
std::atomic<bool>& scan_running() {
    static std::atomic<bool> running{false};
    return running;
}

// Expects scan_running to be set already by storage_scan, and clears it as its last step, after
// the final event.
void scan_task() {
    const auto list = areas();
    std::vector<StorageArea> measured;
    for (std::size_t i = 0; i < list.size(); ++i) {
        measured.push_back(measure(list[i].first, list[i].second));
        // Sent after each area, so a page can show progress while the larger ones are still being
        // measured.
        events::emit("storage:area",
                     json{{"area", area_json(measured.back(), true)}, {"index", i}, {"total", list.size()}});
    }
    {
        // Reading, changing and saving happen under one lock, or a setting saved by another thread
        // in between would be lost. The slow measuring is done before, so the lock is held only
        // briefly.
        std::lock_guard guard(config::settings_lock());
        auto settings = config::read_or_quarantine(config::config_path());
        // When the settings can't be read, nothing is cached, but the final event below still
        // delivers the result.
        if (settings) {
            json cached = json::array();
            for (const auto& a : measured) cached.push_back(area_json(a, false));
            config::set_path(*settings, "storage.cache", json{{"areas", std::move(cached)}, {"at", now_seconds()}});
            (void)config::save(*settings);
        }
    }
    json done = json::array();
    for (const auto& a : measured) done.push_back(area_json(a, true));
    events::emit("storage:done", json{{"areas", std::move(done)}, {"at", now_seconds()}});
    scan_running().store(false);
}

json storage_quick() {
    const auto settings = config::load();
    // Whatever the settings hold is handed on: the page knows what it wrote.
    json areas_json = json::array();
    // Stays 0 when no usable time is stored; a negative or non-integer value is ignored.
    std::uint64_t at = 0;
    if (const json* cache = config::find(settings, "storage.cache"); cache && cache->is_object()) {
        if (auto a = cache->find("areas"); a != cache->end()) areas_json = *a;
        if (auto t = cache->find("at"); t != cache->end()) {
            if (t->is_number_unsigned())
                at = t->get<std::uint64_t>();
            else if (t->is_number_integer() && t->get<std::int64_t>() >= 0)
                at = static_cast<std::uint64_t>(t->get<std::int64_t>());
        }
    }
    json off = json::array();
    if (const json* o = config::find(settings, "storage.off")) off = *o;
    json known = json::array();
    // Lists the current areas even if they were never measured, so the page has ids and paths
    // before the first scan.
    for (const auto& [id, folder] : areas())
        known.push_back(json{{"id", id}, {"path", folder.string()}, {"clearable", is_clearable(id)}});
    return json{{"areas", std::move(areas_json)},
                {"at", at},
                {"off", std::move(off)},
                {"known", std::move(known)},
                {"scanning", scan_running().load()}};
}

lib::Status storage_scan() {
    // exchange tests and sets in one step, so of two simultaneous calls just one goes on.
    if (scan_running().exchange(true)) return lib::fail("Замер уже идёт");
    if (!offload::spawn_blocking([] { scan_task(); })) {
        // The task that would clear the flag never started, so it is cleared here; otherwise every
        // later scan would be refused.
        scan_running().store(false);
        return lib::fail(offload::kInternalError);
    }
    return {};
}

// Empties the folder but keeps the folder itself. The result is the difference between two
// measurements, so files that couldn't be removed are not counted as freed.
lib::Result<std::uint64_t> storage_clear(std::string_view id) {
    if (!is_clearable(id)) return lib::fail("Эту папку приложение не чистит");
    const auto folder = area_folder(id);
    // Never created, without a private temporary folder, or something else in
    // its place (a link is never followed): nothing to free, nothing to tell.
    if (!folder || !is_real_dir(*folder)) return std::uint64_t{0};
    const FolderSize before = folder_size(*folder);
    std::error_code ec;
    // The error_code overloads end the loop on a listing error instead of throwing; removal errors
    // go to a separate variable so that one stubborn entry doesn't stop the rest.
    for (fs::directory_iterator it(*folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // Links are removed, never followed; what cannot go stays, the second
        // measurement tells what did.
        std::error_code rm;
        fs::remove_all(it->path(), rm);
    }
    const FolderSize after = folder_size(*folder);
    // The program may write into the folder meanwhile. With 100 bytes before and 130 after, the
    // unsigned difference would wrap to a huge number, so the result is 0.
    const std::uint64_t freed = before.bytes > after.bytes ? before.bytes - after.bytes : 0;
    logs::info("очистка " + std::string(id) + ": освободилось " + std::to_string(freed) + " Б");
    return freed;
}

lib::Status storage_open(std::string_view id) {
    const auto folder = area_folder(id);
    if (!folder) return lib::fail("Неизвестная папка");
    // Distinguishes a known area whose folder doesn't exist yet from an unknown id, and creates
    // nothing.
    if (!is_dir(*folder)) return lib::fail("Папки пока нет — приложение её ещё не создавало");
    return platform::open_path(*folder);
}

}  // namespace storage
