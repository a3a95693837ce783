/*
 * Derives the names of the editor's files from a recording's base path, and finds, checks and
 * copies the files behind them. Project, cursor, picture and music names all start from
 * work_stem(), so changing how it cuts a stem would lose track of files already written. Lookups
 * treat an error as absence.
 */
#include "video_edit/work_files.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "lib/text.h"
#include "storage/fsutil.h"

namespace video_edit {
namespace {

namespace fs = std::filesystem;

// Follows links; any error counts as not regular.
bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(path, ec));
}

}  // namespace

std::string work_stem(const fs::path& base) {
    const std::string stem = base.stem().string();
    if (stem.empty() || !text::is_valid_utf8(stem)) return "rec";
    // Cut for the longest ending an editor file gets (a project set aside as
    // unreadable), so every one fits beside a video of any legal name and all
    // of them share one stem.
    const std::string longest = ".video-edit.json.bad.999";
    // fitted_name() returns the name with the ending attached, so its length is taken off again.
    // The ending is 24 bytes; an editor file with a longer one would have to take its place here.
    const std::string fitted = fsutil::fitted_name(base.parent_path(), "", stem, longest);
    return fitted.substr(0, fitted.size() - longest.size());
}

fs::path work_file(const fs::path& base, std::string_view suffix) {
    return base.parent_path() / (work_stem(base) + "." + std::string(suffix));
}

fs::path project_path(const fs::path& base) { return work_file(base, "video-edit.json"); }
fs::path cursor_log_path(const fs::path& base) { return work_file(base, "cursor.jsonl"); }
fs::path bg_name(const fs::path& base, std::string_view ext) { return work_file(base, "video-bg." + std::string(ext)); }

std::optional<std::pair<fs::path, std::string>> bg_file_name(const fs::path& base) {
    for (const auto ext : kPictureExts)
        if (const auto path = bg_name(base, ext); is_regular(path)) return std::pair{path, std::string(ext)};
    return std::nullopt;
}

bool is_music_copy_name(std::string_view name) {
    static constexpr std::array<std::string_view, 7> kExts = {"mp3", "m4a", "aac", "wav", "ogg", "flac", "opus"};
    const std::string ext = fs::path(std::string(name)).extension().string();
    // Also drops an empty name and one ending in a bare dot, so an extension is left once its dot
    // is cut off.
    if (ext.size() < 2) return false;
    const std::string lower = text::lower_ascii(std::string_view(ext).substr(1));
    if (std::find(kExts.begin(), kExts.end(), lower) == kExts.end()) return false;
    if (name.empty() || name.size() > 300 || name.front() == '.') return false;
    // The length is given because the set ends in a NUL, where a plain literal would stop short.
    if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
    return name.find(".video-music-") != std::string_view::npos;
}

std::vector<fs::path> music_copies(const fs::path& base) {
    const std::string prefix = work_stem(base) + ".video-music-";
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(base.parent_path(), ec);
    if (ec) return out;
    // An error midway ends the walk with what was found so far.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        std::error_code link_ec;
        // is_regular() follows links, so links are ruled out first.
        if (fs::is_symlink(it->symlink_status(link_ec)) || !is_regular(it->path())) continue;
        if (!text::is_valid_utf8(name) || !name.starts_with(prefix) || !is_music_copy_name(name)) continue;
        out.push_back(it->path());
    }
    // Order is by text, not by number: talk.video-music-10.mp3 comes before
    // talk.video-music-2.mp3.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> vst_filter_ids(const nlohmann::json& settings) {
    std::vector<std::string> ids;
    // Gives null for a non-object too, so settings of any shape are walked without throwing.
    const auto member = [](const nlohmann::json& j, const char* name) -> const nlohmann::json* {
        if (!j.is_object()) return nullptr;
        const auto it = j.find(name);
        return it == j.end() ? nullptr : &*it;
    };
    const auto* sound = member(settings, "sound");
    const auto* filters = sound ? member(*sound, "filters") : nullptr;
    for (const char* track : {"mic", "sys", "mix"}) {
        const auto* found = filters ? member(*filters, track) : nullptr;
        if (!found || !found->is_array()) continue;
        const auto& chain = *found;
        for (const auto& f : chain) {
            if (!f.is_object() || f.value("type", nlohmann::json()) != "vst3") continue;
            const auto id = f.find("id");
            if (id == f.end() || !id->is_string()) continue;
            const auto& text = id->get_ref<const std::string&>();
            // Ids go into the path of a state file, so only 1 to 16 lower-case letters and digits
            // pass; others are skipped without notice.
            const bool plain = !text.empty() && text.size() <= 16 && std::all_of(text.begin(), text.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            });
            if (plain) ids.push_back(text);
        }
    }
    return ids;
}

void copy_into_place(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(source, ec))) return;
    // The part lies in the target's own folder, so the rename stays within one file system and
    // swaps in a finished copy. talk.video-bg.png is written as talk.video-bg.part; a leftover
    // from an interrupted copy is overwritten.
    const fs::path part =
            target.parent_path() / fsutil::fitted_name(target.parent_path(), "", target.stem().string(), ".part");
    fs::copy_file(source, part, fs::copy_options::overwrite_existing, ec);
    if (ec) return;
    fs::rename(part, target, ec);
}

}  // namespace video_edit
