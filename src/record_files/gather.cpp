/*
 * Scans one folder, without descending into subfolders, for recordings that still have track files
 * lying loose, and hands each such recording to migrate_track_files. Recordings with nothing loose
 * are passed over, and a log line is written only if some were handed over.
 */
#include <string>
#include <string_view>
#include <system_error>

#include "lib/text.h"
#include "logs/log.h"
#include "record_files/record_files.h"

namespace record_files {
namespace fs = std::filesystem;
namespace {

// A video file itself, not a link and not a camera track.
bool is_gathered_recording(const fs::directory_entry& entry) {
    std::error_code ec;
    if (!fs::is_regular_file(entry.symlink_status(ec)) || ec) return false;
    const fs::path& path = entry.path();
    static constexpr std::string_view kCameraTrack = ".camera.mp4";
    // Tested before the extension, because a name such as talk.camera.mp4 would pass as an
    // ordinary .mp4.
    if (path.filename().string().ends_with(kCameraTrack)) return false;
    const std::string ext = text::lower_ascii(path.extension().string());
    return ext == ".webm" || ext == ".mp4" || ext == ".mkv" || ext == ".mov";
}

bool has_loose_side_file(const fs::path& recording) {
    for (const auto& side : track_names(recording)) {
        std::error_code ec;
        if (fs::is_regular_file(fs::symlink_status(side, ec)) && !ec) return true;
    }
    return false;
}

}  // namespace

void gather_side_files(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A missing or unreadable folder simply means there is nothing to gather.
    if (ec) return;
    std::size_t moved = 0;
    // An error while advancing turns the iterator into the end one, so the scan stops without
    // throwing.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (!is_gathered_recording(*it)) continue;
        if (!has_loose_side_file(it->path())) continue;
        migrate_track_files(it->path());
        ++moved;
    }
    if (moved > 0) logs::info("спутники ролика: " + std::to_string(moved) + " записей переехали в " + kWorkDirName);
}

}  // namespace record_files
