/*
 * Builds the list of plug-in folders, collects the plug-ins under a folder, and decides whether a
 * given path may be used as a plug-in. The folder list is rebuilt on each call from the
 * environment and the system root, so a changed VST_PATH takes effect without a restart. Path
 * checks compare canonical paths against that same list. The system root can be swapped at run
 * time and is therefore read and set under a lock.
 */
#include "vst_host/folders.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "vst_host/library_probe.h"

namespace fs = std::filesystem;

namespace vst_host {
namespace {

std::mutex g_root_lock;
std::optional<fs::path> g_system_root;

fs::path system_root() {
    std::lock_guard hold(g_root_lock);
    return g_system_root.value_or("/");
}

fs::path home() {
    const char* value = std::getenv("HOME");
    return value && *value ? fs::path(value) : fs::path("/");
}

// A folder that can't be resolved, for example because it doesn't exist yet, is compared by its
// tidied spelling instead.
fs::path key_of(const fs::path& folder) {
    std::error_code ec;
    const auto real = fs::canonical(folder, ec);
    return ec ? folder.lexically_normal() : real;
}

void add_unique(std::vector<fs::path>& list, std::vector<fs::path>& keys, const fs::path& folder) {
    const auto key = key_of(folder);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return;
    keys.push_back(key);
    // The list keeps the folder as it was spelled; only the key is resolved.
    list.push_back(folder);
}

}  // namespace

void set_system_root_for_tests(std::optional<fs::path> root) {
    std::lock_guard hold(g_root_lock);
    g_system_root = std::move(root);
}

fs::path vst3_user_folder() { return home() / ".vst3"; }

std::vector<fs::path> vst3_folders() {
    const auto root = system_root();
    return {vst3_user_folder(), root / "usr/lib/vst3", root / "usr/local/lib/vst3"};
}

std::vector<fs::path> plugin_folders() {
    std::vector<fs::path> candidates = vst3_folders();
    if (const char* vst_path = std::getenv("VST_PATH")) {
        std::string all(vst_path);
        // With "/a::b" the passes give "/a", an empty entry and "b"; only the first is absolute
        // and kept. After the last entry start becomes size + 1, which ends the loop.
        for (std::size_t start = 0; start <= all.size();) {
            const auto end = std::min(all.find(':', start), all.size());
            const fs::path entry(all.substr(start, end - start));
            if (entry.is_absolute()) candidates.push_back(entry);
            start = end + 1;
        }
    }
    const auto root = system_root();
    for (const auto& folder : {home() / ".vst", home() / ".lxvst", root / "usr/lib/vst", root / "usr/local/lib/vst",
                               root / "usr/lib/lxvst"}) {
        candidates.push_back(folder);
    }
    std::vector<fs::path> list, keys;
    for (const auto& folder : candidates) add_unique(list, keys, folder);
    return list;
}

void walk_plugins(const fs::path& folder, int depth, std::vector<fs::path>& found) {
    std::error_code ec;
    std::vector<fs::path> entries;
    // A missing or unreadable folder yields no entries rather than an error.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        // The cap counts what the caller had already collected, so one vector can be passed
        // through several folders.
        if (found.size() >= kMaxFound) return;
        // Tested before the directory case, so a bundle folder is taken whole and never searched
        // inside.
        if (has_extension(entry, "vst3")) {
            found.push_back(entry);
            continue;
        }
        if (probe_vst2_library(entry) != Vst2Probe::NotVst2) {
            found.push_back(entry);
            continue;
        }
        std::error_code status_ec;
        // Links to directories are followed, so the depth limit is also what ends a loop of links.
        // A call at depth 3 still descends; one at depth 4 only lists its folder.
        if (fs::is_directory(entry, status_ec) && depth <= 3) walk_plugins(entry, depth + 1, found);
    }
}

bool is_inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    // Equal paths arrive here with nothing left of `path`, so a folder is not inside itself.
    return p != path.end();
}

lib::Result<fs::path> resolve_plugin_path(const fs::path& path) {
    // Stricter than the walk, which also lists VST2 libraries built for other machines.
    if (!has_extension(path, "vst3") && probe_vst2_library(path) != Vst2Probe::Vst2X86_64) {
        return lib::fail(kNotInFolders);
    }
    std::error_code ec;
    const auto real = fs::canonical(path, ec);
    if (ec) return lib::fail(kNotInFolders);
    for (const auto& folder : plugin_folders()) {
        // Both sides are canonical, so a link is judged by where it leads. A folder that can't be
        // resolved is passed over.
        const auto real_folder = fs::canonical(folder, ec);
        if (!ec && is_inside(real, real_folder)) return real;
    }
    return lib::fail(kNotInFolders);
}

}  // namespace vst_host
