/*
 * Walks the plug-in folders, matches each file against the cached catalogue by path and stamp,
 * runs discovery for the new or changed ones and builds the page's JSON from the result. Failures
 * are cached like classes, so a broken plug-in is not examined again until its stamp differs or
 * the scan is forced. scan_catalogue writes the cache file and catalogued_plugin reads it, so a
 * plug-in is accepted for use once a scan has recorded it. The two share no state in memory.
 */
#include "vst_host/catalogue.h"

#include <algorithm>
#include <set>
#include <vector>

#include "lib/text.h"
#include "logs/log.h"
#include "vst_host/catalogue_file.h"
#include "vst_host/discovery.h"
#include "vst_host/folders.h"
#include "vst_host/library_probe.h"
#include "vst_host/plugin_text.h"

namespace fs = std::filesystem;

namespace vst_host {
namespace {

// One path per file: the first met of the paths with the same real path.
std::vector<fs::path> unique_files(const std::vector<fs::path>& found) {
    std::vector<fs::path> kept;
    std::set<fs::path> seen;
    for (const auto& path : found) {
        std::error_code ec;
        // Resolving links makes a link and its target count as one file; where that fails, the
        // path stands for itself.
        auto real = fs::canonical(path, ec);
        if (ec) real = path;
        if (seen.insert(real).second) kept.push_back(path);
    }
    return kept;
}

// A path that is not UTF-8 could not travel to the pages and back, nor be a
// key of the catalogue file: such a plug-in is left out, the rest stays.
std::vector<fs::path> candidates() {
    std::vector<fs::path> found;
    for (const auto& folder : plugin_folders()) walk_plugins(folder, 0, found);
    std::erase_if(found, [](const fs::path& path) {
        if (text::is_valid_utf8(path.string())) return false;
        logs::warn("плагин пропущен — его путь не в UTF-8: " + lossy_utf8(path.string()));
        return true;
    });
    return unique_files(found);
}

// An item that holds an error never matches, even if the cache file lists classes beside it.
bool lists_class(const CacheItem& item, const std::string& cid) {
    return !item.error &&
           std::any_of(item.classes.begin(), item.classes.end(), [&cid](const Class& c) { return c.cid == cid; });
}

// Compares the files rather than the spelling of the paths; when either cannot be examined, the
// result is false.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

}  // namespace

std::string plugin_format(const fs::path& path) { return has_extension(path, "vst3") ? "VST3" : "VST2"; }

std::string display_name(const fs::path& path) {
    const std::string name = path.filename().string();
    if (name.empty()) return "Плагин";
    const auto dot = name.rfind('.');
    // "Echo.1.vst3" gives "Echo.1"; ".hidden", whose one dot is at position 0, and ".." stay
    // whole.
    const std::string stem = dot == std::string::npos || dot == 0 || name == ".." ? name : name.substr(0, dot);
    return lossy_utf8(stem) == stem ? stem : "Плагин";
}

nlohmann::json scan_catalogue(bool force) {
    const auto folders = plugin_folders();
    const auto kept = candidates();
    // A forced scan starts from an empty map, so every plug-in is examined again, and the file is
    // rewritten even if nothing was found.
    Catalogue catalogue = force ? Catalogue{} : read_catalogue_cache();
    bool changed = force;
    auto plugins = nlohmann::json::array();
    auto failed = nlohmann::json::array();
    std::set<std::string> keys;
    for (const auto& path : kept) {
        const std::string key = path.string();
        keys.insert(key);
        const std::string stamp = plugin_stamp(path);
        auto it = catalogue.find(key);
        if (it == catalogue.end() || it->second.stamp != stamp) {
            CacheItem item{stamp, {}, std::nullopt};
            if (auto classes = discover_classes(path)) {
                item.classes = std::move(*classes);
            } else {
                item.error = classes.error();
                logs::warn(plugin_format(path) + ": " + key + " не открылся: " + *item.error);
            }
            // Replaces a stale item whole, and the returned iterator is what the code below reads,
            // so fresh and cached items take the same path.
            it = catalogue.insert_or_assign(key, std::move(item)).first;
            changed = true;
        }
        const CacheItem& item = it->second;
        if (item.error) {
            failed.push_back({{"path", key},
                              {"name", display_name(path)},
                              {"error", *item.error},
                              {"format", plugin_format(path)}});
            continue;
        }
        for (const auto& c : item.classes) {
            plugins.push_back({{"path", key},
                               {"cid", c.cid},
                               {"name", c.name},
                               {"vendor", c.vendor},
                               {"sub", c.sub},
                               {"format", plugin_format(path)}});
        }
    }
    // `|=` runs the erase in every case; `||` would skip it once something had changed, and
    // entries of removed plug-ins would stay.
    changed |= std::erase_if(catalogue, [&keys](const auto& entry) { return !keys.contains(entry.first); }) > 0;
    if (changed) write_catalogue_cache(catalogue);
    auto dirs = nlohmann::json::array();
    for (const auto& folder : folders) dirs.push_back(lossy_utf8(folder.string()));
    return {{"plugins", plugins},
            {"failed", failed},
            {"dirs", dirs},
            {"user_dir", lossy_utf8(vst3_user_folder().string())}};
}

lib::Result<fs::path> catalogued_plugin(const fs::path& path, const std::string& cid) {
    const Catalogue catalogue = read_catalogue_cache();
    std::error_code ec;
    if (fs::exists(path, ec)) {
        auto real = resolve_plugin_path(path);
        if (!real) return real;
        // Searched file by file instead of by key, because the key keeps the path as the walk met
        // it, while `real` is the resolved one.
        for (const auto& [key, item] : catalogue) {
            if (lists_class(item, cid) && same_file(key, *real)) return real;
        }
        // An existing file that is not listed is refused here, so another plug-in with the same
        // file name cannot stand in for it.
        return lib::fail(kNotInFolders);
    }
    // Moved or from another machine: the same file name among the catalogued plug-ins.
    for (const auto& [key, item] : catalogue) {
        if (!lists_class(item, cid) || fs::path(key).filename() != path.filename()) continue;
        // A listed plug-in that does not resolve is passed over; among several of the same name
        // the first in path order wins, as the map is sorted by key.
        if (auto real = resolve_plugin_path(key)) return real;
    }
    return lib::fail(kNotInFolders);
}

}  // namespace vst_host
