/*
 * Judges a path by its name alone, without touching the disk, against a fixed list of extensions.
 */
#include "video_stream/preview_ext.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "lib/text.h"

namespace preview {

namespace {

// Entries stay lower case and without the dot, since the lookup compares them exactly with a
// lowered extension.
constexpr std::array<std::string_view, 28> kMediaExts = {
        "ts",  "mp4", "mov", "mkv", "avi", "m4v", "wmv", "flv", "mpg",  "mts",  "3gp",  "ogv",  "vob",  "mxf",
        "asf", "f4v", "wav", "mp3", "m4a", "aac", "ogg", "wma", "webm", "mpeg", "m2ts", "flac", "opus", "aiff",
};

}  // namespace

bool is_video_ext(const std::filesystem::path& path) {
    // path::extension() already gives nothing for "..", "." and dot-files.
    const std::string ext = path.extension().string();
    // A name ending in a dot, such as "clip.", yields just "." and stops here.
    if (ext.size() < 2 || !text::is_valid_utf8(ext)) return false;
    const std::string lower = text::lower_ascii(std::string_view(ext).substr(1));
    return std::find(kMediaExts.begin(), kMediaExts.end(), lower) != kMediaExts.end();
}

}  // namespace preview
