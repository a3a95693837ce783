#pragma once
// One folder's entries with the size, time and kind of each, read in one pass.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "lib/result.h"

namespace platform {

struct DirItem {
    std::string name;  // raw bytes of the name
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;  // last write, nanoseconds since 1970 (negative before)
    bool is_dir = false;           // a real folder; never true for a link
    bool is_link = false;          // the name is a symbolic link
    bool stat_failed = false;      // size and time unknown (vanished meanwhile, no access)
    bool unstated = false;         // listed by name alone: size and time not read, is_dir only for a folder
};

struct DirListing {
    std::vector<DirItem> items;  // "." and ".." left out
    std::error_code broken;      // set when reading stopped part-way
};

// Lists `dir`. With `follow_links` size, time and kind are those of a link's
// target (a dangling link reports its own); otherwise of the link itself.
lib::Result<DirListing, std::error_code> list_dir(const std::filesystem::path& dir, bool follow_links);

// Lists `dir` by name alone, with what the folder itself tells of each
// entry (a folder, a link) and without the system call per entry a stat
// costs: tens of thousands of them take longer than the rest of a start. An
// entry whose kind the folder does not tell is stat'ed as list_dir does,
// following a link.
lib::Result<DirListing, std::error_code> list_names(const std::filesystem::path& dir);

// Whether the file system of `path` keeps the times of its files to the
// nanosecond (ext4, XFS, Btrfs, F2FS, tmpfs, an overlay of them): a time
// there steps with the kernel's clock tick, a few milliseconds, where others
// step in up to two seconds. False when unknown.
bool keeps_fine_times(const std::filesystem::path& path);

// One entry of `dir` as list_dir reports it; nothing when no entry has the name.
std::optional<DirItem> look_up_item(const std::filesystem::path& dir, const std::string& name, bool follow_links);

}  // namespace platform
