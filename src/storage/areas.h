#pragma once
// The storage areas of the data folder: which folder holds what, how much it
// takes, which ones the user may empty, and the background measurement that
// fills the settings' storage page.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace storage {

struct FolderSize {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    bool partial = false;  // stopped at the time limit: the counts are lower bounds
};

struct StorageArea {
    std::string id;
    std::string path;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    bool partial = false;
};

inline constexpr int kMaxDepth = 15;
inline constexpr std::chrono::seconds kMeasureLimit{8};

// (identifier, folder) of every area, in display order; "ollama" only for a
// local server whose model folder exists. Creates nothing.
std::vector<std::pair<std::string, std::filesystem::path>> areas();

// True exactly for "logs", "bugreports", "words", "updates" and "preview".
bool is_clearable(std::string_view id);

// Files (links counted as files, never followed) and their bytes in the tree,
// at most 15 folder levels down, within the time limit.
FolderSize folder_size(const std::filesystem::path& folder, std::chrono::steady_clock::duration limit = kMeasureLimit);

// True while a measurement runs.
std::atomic<bool>& scan_running();

// One full measurement: "storage:area" per area, the cache in the settings,
// "storage:done"; clears scan_running() at its end.
void scan_task();

// The bodies of the storage page's commands.
// {"areas", "at", "off", "known", "scanning"}: the last cached measurement and
// every area with its folder and whether it may be emptied.
nlohmann::json storage_quick();
// Starts a measurement on the blocking pool; refused while one runs.
lib::Status storage_scan();
// Deletes the contents of a clearable area; the bytes freed.
lib::Result<std::uint64_t> storage_clear(std::string_view id);
// Opens the area's folder in the file manager.
lib::Status storage_open(std::string_view id);

}  // namespace storage
