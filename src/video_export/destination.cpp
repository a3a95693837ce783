/*
 * Decides which folder or file an export may use and whether the disk can hold the result. A
 * Save-as path goes through check_dest_path, which may change the file name, so callers must go on
 * with the path it returns and not with the raw text; export_dir_setting yields the configured
 * folder instead. check_free_space sets a probe's answer against the estimate of space_needed.
 * Refusals come back as failed results with a sentence for the user, and the list of own outputs
 * lives for the whole run behind own_lock.
 */
#include "video_export/destination.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "config/config.h"
#include "lib/text.h"
#include "logs/log.h"
#include "storage/fsutil.h"
#include "storage/paths.h"
#include "storage/write_failure.h"

namespace video_export {
namespace {

namespace fs = std::filesystem;

// The stem as text; a name whose only dot leads is all stem.
std::string stem_text(const fs::path& path, std::string_view fallback) {
    const std::string name = path.filename().string();
    // The result is joined into new file names, so bytes that are not UTF-8 give the fallback.
    // "a.b.mp4" gives "a.b", and ".mp4" stays whole.
    if (name.empty() || !text::is_valid_utf8(name)) return std::string(fallback);
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The extension after the last dot, none when the only dot leads.
std::optional<std::string> extension_of(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::mutex own_lock;
// Hold own_lock for as long as the returned reference is in use: it is the one shared list, not a
// copy.
std::vector<fs::path>& own_outputs() {
    static std::vector<fs::path> paths;
    return paths;
}

// The mount point holding the folder: the highest parent on the same device.
fs::path mount_point(const fs::path& folder) {
    struct stat st {};
    // When the folder cannot be examined it stands in for its own mount point, so the message in
    // check_free_space still names a place.
    if (::stat(folder.c_str(), &st) != 0) return folder;
    fs::path at = folder;
    while (at.has_parent_path() && at.parent_path() != at) {
        struct stat up {};
        if (::stat(at.parent_path().c_str(), &up) != 0 || up.st_dev != st.st_dev) break;
        at = at.parent_path();
    }
    return at;
}

}  // namespace

bool is_plain_absolute_path(std::string_view text) {
    return text.find("://") == std::string_view::npos && text.find('%') == std::string_view::npos &&
           text.starts_with('/');
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

fs::path clean_mic_path(const fs::path& video) {
    const fs::path folder = video.has_parent_path() ? video.parent_path() : fs::path(".");
    return folder / ".velmora" / (stem_text(video, "Запись") + ".mic.clean.m4a");
}

lib::Status resolve_music_files(std::vector<ExportMusicBlock>& blocks, const fs::path& record_path) {
    const std::string prefix = stem_text(record_path, "") + ".video-music-";
    // Stops at the first block without a file; blocks before it already have theirs set, so after
    // a failure the list is only partly filled.
    for (auto& block : blocks) {
        const fs::path candidate = record_path.parent_path() / block.name;
        std::error_code ec;
        if (!block.name.starts_with(prefix) || !fs::is_regular_file(candidate, ec)) {
            logs::warn("выгрузка: файла музыки нет рядом с записью");
            return lib::fail(kMusicMissing);
        }
        block.file = candidate;
    }
    return lib::Ok{};
}

lib::Result<fs::path> check_dest_path(std::string_view raw, Format format, const fs::path& video,
                                      const SaveAnswerTest& was_chosen) {
    const std::string trimmed = text::trim(raw);
    fs::path path(trimmed);
    if (!is_plain_absolute_path(trimmed) || !path.has_filename()) return lib::fail(kCannotSaveHere);
    // Only what the user picked in the main window's dialog: a page cannot aim the writer anywhere else.
    if (!was_chosen(path)) return lib::fail(kCannotSaveHere);
    const std::string ext = format_name(format);
    const auto given = extension_of(path.filename().string());
    // For Mp4, "clip.MP4" passes as it is, while "clip.mov" and "clip" both become "clip.mp4". The
    // changed name is not the one the user confirmed, hence the request for a free one; the plain
    // name is the fallback.
    if (!given || text::lower_ascii(*given) != ext) {
        const std::string name = stem_text(path, "Запись") + "." + ext;
        auto free = fsutil::free_name(path.parent_path(), name);
        path = free ? *free : path.parent_path() / name;
    }
    const fs::path folder = path.parent_path();
    if (!is_folder(folder) || !fsutil::probe_writable(folder)) return lib::fail(kCannotSaveHere);
    if (is_folder(path)) return lib::fail(kCannotSaveHere);
    // Program folders are never a destination: the data folder and every hidden work folder.
    std::error_code ec;
    // Links are resolved first, so a link that leads into a program folder is judged by where it
    // ends.
    const auto real_folder = fs::canonical(folder, ec);
    const auto data = fs::weakly_canonical(paths::data_dir(), ec);
    if (!real_folder.empty()) {
        for (const auto& part : real_folder)
            if (part == ".velmora") return lib::fail(kCannotSaveHere);
        // The relative path is "." for the data folder itself, "x/y" inside it and "../x" outside,
        // so a first part other than ".." means refusal.
        const auto rel = real_folder.lexically_relative(data);
        if (!data.empty() && !rel.empty() && *rel.begin() != "..") return lib::fail(kCannotSaveHere);
    }
    const auto a = fs::canonical(path, ec);
    std::error_code ec2;
    const auto b = fs::canonical(video, ec2);
    // A new file has no canonical form yet, so then the paths are compared as written; when both
    // exist, two spellings of one file count as the same.
    const bool same = (!ec && !ec2) ? a == b : path == video;
    if (same) return lib::fail(kOverRecording);
    return path;
}

lib::Result<fs::path> warn_bad_dest(lib::Result<fs::path> checked) {
    if (!checked) logs::warn("выгрузка: файл из «Сохранить как» не годится");
    return checked;
}

void register_own_output(const fs::path& path) {
    std::lock_guard guard(own_lock);
    auto& list = own_outputs();
    // Paths are compared as written, without following links, so is_own_output must be asked with
    // the spelling registered here.
    for (const auto& known : list)
        if (known == path) return;
    list.push_back(path);
}

bool is_own_output(const fs::path& path) {
    std::lock_guard guard(own_lock);
    for (const auto& known : own_outputs())
        if (known == path) return true;
    return false;
}

std::string path_text(const fs::path& path) {
    const std::string s = path.string();
    if (text::is_valid_utf8(s)) return s;
    std::string out;
    // Replaces byte by byte: in a broken name, a two-byte letter becomes two replacement marks
    // while ASCII stays readable.
    for (const unsigned char c : s) out += c < 0x80 ? std::string(1, char(c)) : std::string("\uFFFD");
    return out;
}

lib::Status remember_export_dir(const std::string& folder) {
    // This key is separate from "video.export_dir", so remembering a folder does not change what
    // export_dir_setting returns.
    return config::update(
            [&](config::Config& settings) { config::set_path(settings, "video.last_export_dir", folder); });
}

lib::Result<fs::path> export_dir_setting(const nlohmann::json& settings) {
    fs::path folder = fsutil::desktop_dir();
    if (const auto video = settings.find("video"); video != settings.end() && video->is_object()) {
        const auto dir = video->find("export_dir");
        // A missing, non-string or blank value leaves the Desktop in place and is not an error.
        if (dir != video->end() && dir->is_string() && !text::trim(dir->get<std::string>()).empty())
            folder = text::trim(dir->get<std::string>());
    }
    if (!is_plain_absolute_path(folder.string())) return lib::fail(kExportDirBad);
    if (!is_folder(folder)) return lib::fail(kExportDirGone);
    if (!fsutil::probe_writable(folder)) return lib::fail(kExportDirReadOnly);
    return folder;
}

lib::Result<fs::path> edit_dir_of(const fs::path& video, const fs::path& record_path, bool media_file) {
    const fs::path of = media_file ? record_path : video;
    if (!of.has_parent_path()) return lib::fail("У ролика нет папки.");
    const fs::path folder = of.parent_path();
    if (media_file) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return lib::fail("Папка правки не создалась: " + storage::write_reason(ec));
    }
    return folder;
}

std::optional<std::uint64_t> system_free_space(const fs::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
    // f_bavail leaves out blocks reserved for the superuser and counts in units of f_frsize:
    // 1,000,000 blocks of 4096 give 4,096,000,000 bytes.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::uint64_t space_needed(const ExportPlan& plan, const ffmpeg::Probe& source) {
    const double picture = double(plan.stage_w) * plan.stage_h * plan.fps;
    double video_rate = picture;
    if (plan.format == Format::Mp4) {
        // Bits per second of the source; the one-second floor keeps a zero duration from dividing
        // by zero.
        const double mean = double(source.size_bytes) * 8 / std::max(double(source.duration_ms) / 1000, 1.0);
        // Scales the source's rate by the pixels drawn per second against its own size at 30 fps,
        // held within 0.25 to 4.
        const double q = std::clamp(picture / (double(source.width) * source.height * 30), 0.25, 4.0);
        const double scaled = q * mean * 1.5;
        video_rate = scaled < picture * 0.02 ? picture * 0.02 : scaled;
        if (std::isnan(video_rate)) video_rate = scaled;
    }
    const double length = double(plan.frames) / plan.fps;
    const double audio = plan.audio == Audio::None ? 0 : 192000 * length;
    // Bits become bytes, doubled as a margin. A 60 s export at 1920x1080 and 30 fps from a 10
    // Mbit/s source of that size has q = 1 and a rate of 15,000,000, so 225,000,000 bytes, plus
    // 11,520,000 for audio and the headroom: 2,236,520,000.
    const double need = length * video_rate * 0.125 * 2 + audio;
    // Written as a negation so that NaN also lands here and yields the bare headroom.
    if (!(need > 0)) return 2'000'000'000;
    // Converting a double beyond the integer's range is undefined, and adding the headroom could
    // wrap, so the result saturates.
    if (need >= double(std::numeric_limits<std::uint64_t>::max() - 2'000'000'000)) return UINT64_MAX;
    return static_cast<std::uint64_t>(need) + 2'000'000'000;
}

lib::Status check_free_space(const ExportPlan& plan, const ffmpeg::Probe& source, const fs::path& folder,
                             const FreeSpaceProbe& free_space) {
    const auto free = free_space(folder);
    // An unknown amount of free space does not block the export.
    if (!free) return lib::Ok{};
    const auto need = space_needed(plan, source);
    if (*free >= need) return lib::Ok{};
    return lib::fail("Не хватает места: нужно около " + fsutil::human_size(need) + ", на диске " +
                     path_text(mount_point(folder)) + ": свободно " + fsutil::human_size(*free) + ".");
}

bool same_volume(const fs::path& a, const fs::path& b) {
    struct stat sa {
    }, sb{};
    // A folder that cannot be examined counts as being on another volume.
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev;
}

// The names double as file extensions, in check_dest_path and for the finished file in encode, so
// they must stay lower case and without a dot.
const char* format_name(Format format) {
    switch (format) {
        case Format::Gif:
            return "gif";
        case Format::Webp:
            return "webp";
        default:
            return "mp4";
    }
}

const char* track_label(std::string_view chain) {
    if (chain == "mic") return "Микрофон";
    if (chain == "sys") return "Звук компьютера";
    return "Звук ролика";
}

}  // namespace video_export
