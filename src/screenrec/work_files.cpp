/*
 * Builds the names of a recording's work files from its base path and finds them again by parsing
 * those same names. One stem feeds both directions, so a new name pattern must be accepted by the
 * name check too, or the cleanup will pass it by. Removal ignores errors, and the listing is
 * complete before any file is deleted.
 */
#include "screenrec/work_files.h"

#include <algorithm>
#include <system_error>

#include "lib/text.h"
#include "storage/fsutil.h"

namespace screenrec {
namespace fs = std::filesystem;
namespace {

// The empty check matters because all_of is true for an empty range.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<fs::path> listing(const fs::path& base, std::string_view kind, bool refuse_joined) {
    const std::string prefix = work_stem(base) + "." + std::string(kind) + ".";
    std::vector<fs::path> found;
    const fs::path folder = base.parent_path();
    // A base without a folder part finds nothing; the current directory is not searched in its
    // place.
    if (folder.empty()) return found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        // The link itself is examined, so a symbolic link is skipped even when it points to a
        // regular file.
        const auto status = it->symlink_status(entry_ec);
        if (entry_ec || !fs::is_regular_file(status)) continue;
        const std::string name = it->path().filename().string();
        if (!text::is_valid_utf8(name) || !name.starts_with(prefix)) continue;
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        // For the camera the unnumbered mp4 is the joined result, to be kept; for video the same
        // ending is the first segment, to be listed.
        if (refuse_joined && rest == "mp4") continue;
        if (is_segment_work_name(rest)) found.push_back(it->path());
    }
    return found;
}

}  // namespace

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

void remove_segment_quietly(const fs::path& segment) {
    remove_quietly(segment);
    remove_quietly(ffmpeg_log_path(segment));
    remove_quietly(ffmpeg_progress_path(segment));
}

std::string work_stem(const fs::path& base) {
    const std::string name = base.filename().string();
    if (name.empty() || !text::is_valid_utf8(name)) return "rec";
    const auto dot = name.rfind('.');
    // "talk.final.mkv" gives "talk.final", while ".hidden" keeps its whole name because its only
    // dot comes first.
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    // Cut for the longest ending a work file gets (a camera segment's ffmpeg
    // log), so every work file fits beside a recording of any legal name and
    // all of them share one stem.
    const std::string longest = ".camera.99999.ffmpeg.log";
    const std::string fitted = fsutil::fitted_name(base.parent_path(), "", stem, longest);
    // The name was fitted together with the 24 characters of the longest ending; taking them off
    // leaves the stem alone.
    return fitted.substr(0, fitted.size() - longest.size());
}

fs::path work_file(const fs::path& base, std::string_view suffix) {
    return base.parent_path() / (work_stem(base) + "." + std::string(suffix));
}

fs::path video_segment_path(const fs::path& base, std::uint32_t n) {
    if (n <= 1) return work_file(base, "video.mp4");
    return work_file(base, "video." + std::to_string(n) + ".mp4");
}

fs::path camera_segment_path(const fs::path& base, std::uint32_t n) {
    return work_file(base, "camera." + std::to_string(std::max<std::uint32_t>(n, 1)) + ".mp4");
}

fs::path ffmpeg_log_path(const fs::path& output) {
    fs::path log = output;
    // Only the last extension changes: "rec.camera.2.mp4" becomes "rec.camera.2.ffmpeg.log", so
    // the segment number survives and the name check still recognises the log.
    log.replace_extension("ffmpeg.log");
    return log;
}

fs::path ffmpeg_progress_path(const fs::path& output) {
    fs::path progress = output;
    progress.replace_extension("progress");
    return progress;
}

bool is_segment_work_name(std::string_view rest) {
    if (rest == "ffmpeg.log" || rest == "progress" || rest == "concat.txt" || rest == "mp4") return true;
    for (const std::string_view tail :
         {std::string_view(".mp4"), std::string_view(".ffmpeg.log"), std::string_view(".progress")}) {
        // "12.mp4" leaves "12" and passes, "2a.mp4" leaves "2a" and fails. The size test keeps at
        // least one character for the number.
        if (rest.size() > tail.size() && rest.ends_with(tail) && all_digits(rest.substr(0, rest.size() - tail.size())))
            return true;
    }
    return false;
}

std::vector<fs::path> video_segment_files(const fs::path& base) { return listing(base, "video", false); }

std::vector<fs::path> camera_segment_files(const fs::path& base) { return listing(base, "camera", true); }

void camera_segments_cleanup(const fs::path& base) {
    for (const auto& file : camera_segment_files(base)) remove_quietly(file);
}

void discard_work_files(const fs::path& base) {
    for (const auto& file : video_segment_files(base)) remove_quietly(file);
    camera_segments_cleanup(base);
    // These names lack the "video." and "camera." parts that the listings look for, so they are
    // removed by name.
    for (const char* track : {"mic48.pcm", "sys48.pcm", "mic48.clean.pcm", "sys48.clean.pcm", "cursor.jsonl"})
        remove_quietly(work_file(base, track));
}

}  // namespace screenrec
