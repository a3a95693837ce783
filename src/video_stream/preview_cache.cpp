/*
 * Trims one cache folder in two steps, first by age and then by size. tidy_cache deletes expired
 * entries while it lists the folder and collects the rest as Entry values, which it then deletes
 * oldest first until their sizes fit the limit. Age is taken from modification times, so a copy
 * stays only while something keeps renewing its time. Entries are examined with lstat, so a link
 * is seen as a link and not as what it points to.
 */
#include "video_stream/preview_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "video_stream/preview_copy.h"

namespace preview {
namespace {

namespace fs = std::filesystem;
using SysClock = std::chrono::system_clock;

constexpr auto kPartAge = std::chrono::seconds(600);
constexpr auto kCopyAge = std::chrono::seconds(5184000);

struct Entry {
    fs::path path;
    SysClock::time_point time;
    std::uint64_t size = 0;
};

std::optional<struct stat> lstat_of(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

SysClock::time_point mtime(const struct stat& info) {
    return SysClock::time_point(std::chrono::duration_cast<SysClock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// A time in the future counts as not old, so a clock set back expires nothing.
bool older(SysClock::time_point now, SysClock::time_point then, SysClock::duration limit) {
    return then < now && now - then > limit;
}

// "<name>.hls" with something before the dot.
bool is_stream_folder_name(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "hls";
}

// Counts regular files directly inside; subfolders and links add nothing.
std::uint64_t direct_size(const fs::path& dir) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (const auto info = lstat_of(e.path()); info && S_ISREG(info->st_mode)) total += info->st_size;
    return total;
}

// For a path already gone fs::remove answers false, so the size pass subtracts nothing for it.
bool remove_entry(const fs::path& path) {
    std::error_code ec;
    const auto info = lstat_of(path);
    if (info && S_ISDIR(info->st_mode)) {
        fs::remove_all(path, ec);
        return !ec;
    }
    return fs::remove(path, ec);
}

}  // namespace

void tidy_cache(const fs::path& dir, std::uint64_t limit_bytes) {
    const auto now = SysClock::now();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    std::vector<Entry> kept;
    for (const auto& e : it) {
        const auto info = lstat_of(e.path());
        if (!info || S_ISLNK(info->st_mode)) continue;
        const std::string name = e.path().filename().string();
        if (S_ISDIR(info->st_mode)) {
            if (!is_stream_folder_name(name)) continue;
            const auto playlist = lstat_of(e.path() / "index.m3u8");
            // The playlist's time stands for the whole folder. Without a playlist the time is the
            // epoch, so the folder is expired at once.
            const auto time = playlist ? mtime(*playlist) : SysClock::time_point{};
            if (older(now, time, kCopyAge))
                remove_entry(e.path());
            else
                kept.push_back({e.path(), time, direct_size(e.path())});
            continue;
        }
        // A young part file stays out of `kept`: it neither counts toward the limit nor is deleted
        // to meet it.
        if (name.ends_with(".part.mp4")) {
            if (older(now, mtime(*info), kPartAge)) remove_entry(e.path());
            continue;
        }
        if (older(now, mtime(*info), kCopyAge))
            remove_entry(e.path());
        else
            kept.push_back({e.path(), mtime(*info), static_cast<std::uint64_t>(info->st_size)});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
    std::uint64_t total = 0;
    for (const auto& e : kept) total += e.size;
    for (const auto& e : kept) {
        // With a limit of 10 and sizes 4, 5, 6 from the oldest on, the total goes 15, 11, 6 and
        // the last entry stays. An entry that cannot be removed keeps its share of the total, so
        // newer ones go in its place.
        if (total <= limit_bytes) break;
        if (remove_entry(e.path)) total -= e.size;
    }
}

void cache_housekeeping() { tidy_cache(cache_dir()); }

}  // namespace preview
