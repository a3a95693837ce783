#pragma once
// What is known about every plug-in found: its effect classes or why it cannot
// be used, with a stamp of its files, kept in "vst3-plugins.json".
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vst_host {

struct Class {
    std::string cid;
    std::string name;
    std::string vendor;
    std::string sub;
    bool operator==(const Class&) const = default;
};

struct CacheItem {
    std::string stamp;
    std::vector<Class> classes;
    std::optional<std::string> error;
    bool operator==(const CacheItem&) const = default;
};

using Catalogue = std::map<std::string, CacheItem>;

std::filesystem::path catalogue_file();
// Changes whenever the size or modification time of the path, or of a
// bundle's library, changes.
std::string plugin_stamp(const std::filesystem::path& plugin);
// Empty for a missing, unreadable or malformed file.
Catalogue read_catalogue_cache();
// Failures are dropped: the next pass examines the plug-ins again.
void write_catalogue_cache(const Catalogue& catalogue);

}  // namespace vst_host
