/*
 * Checks the editor's settings and writes them, with the files they depend on, into the defaults
 * folder. The recording is resolved, the settings cut down to the known members and validated
 * before this code changes anything on disk. After that come the copies, defaults.json and the
 * removal of unused states. One list of filter ids, read from the kept settings, drives both the
 * copying and the pruning.
 */
#include "video_edit/defaults_save.h"

#include <algorithm>
#include <array>

#include "storage/write_failure.h"
#include "live_filters/chain.h"
#include "logs/log.h"
#include "record_files/lookup.h"
#include "storage/fsutil.h"
#include "video_edit/defaults.h"
#include "video_edit/work_files.h"
#include "video_export/parse_filters.h"

namespace video_defaults {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kMaxBytes = 262144;
constexpr const char* kBadFormat = "Настройки ролика не сохранились: неверный формат.";
// Prefix and suffix have to match the names vst_state_path builds from sample_wav_path; otherwise
// prune_states passes the stale files over.
constexpr std::string_view kStatePrefix = "defaults.video-vst-";
constexpr std::string_view kStateSuffix = ".state";

std::string not_saved(const std::error_code& error) {
    return "Настройки ролика не сохранились: " + storage::write_reason(error);
}

// The seven members the editor keeps, each only as an object.
json kept_members(const json& defaults) {
    json kept = json::object();
    // A member of another type is dropped without an error: {"zoom": 3, "frame": {}} keeps only
    // "frame".
    for (const char* name : {"zoom", "frame", "sound", "cursor", "webcam", "export", "background"})
        if (const auto it = defaults.find(name); it != defaults.end() && it->is_object()) kept[name] = *it;
    return kept;
}

void copy_from_recording(const fs::path& base, const std::vector<std::string>& ids, const json& kept) {
    const auto dir = defaults_dir();
    for (const auto& id : ids)
        video_edit::copy_into_place(live_filters::vst_state_path(base, id),
                                    live_filters::vst_state_path(sample_wav_path(), id));
    // A missing background or kind gives null here, which is unequal to "image" and ends the
    // copying.
    const auto kind = kept.value(json::json_pointer("/background/kind"), json());
    if (kind != "image") return;
    const auto picture = video_edit::bg_file_name(base);
    if (!picture) return;
    for (const auto ext : video_edit::kPictureExts) {
        // The picture's own extension is skipped because the copy below writes that name: for
        // "png", bg.png stays and the pictures with other extensions go.
        if (ext == picture->second) continue;
        std::error_code ignored;
        fs::remove(dir / ("bg." + std::string(ext)), ignored);
    }
    video_edit::copy_into_place(picture->first, dir / ("bg." + picture->second));
}

// Plug-in states of filters the saved chains no longer name.
void prune_states(const std::vector<std::string>& ids) {
    std::error_code ec;
    fs::directory_iterator it(defaults_dir(), ec);
    if (ec) return;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.size() < kStatePrefix.size() + kStateSuffix.size() || !name.starts_with(kStatePrefix) ||
            !name.ends_with(kStateSuffix))
            continue;
        // The length test above keeps this subtraction from wrapping.
        // "defaults.video-vst-ab.state" has 27 characters, less 19 and 6 leaves the 2 of "ab".
        const auto id = name.substr(kStatePrefix.size(), name.size() - kStatePrefix.size() - kStateSuffix.size());
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
        std::error_code ignored;
        fs::remove(entry.path(), ignored);
    }
}

}  // namespace

lib::Status save_defaults(const std::optional<std::string>& key, const json& defaults) {
    std::optional<fs::path> base;
    // Without a recording base stays empty and nothing is copied; states already in the folder
    // survive as long as the settings name their ids.
    if (key && !key->empty() && *key != ":defaults") {
        auto recording = record_files::resolve_recording(*key);
        if (!recording) return lib::fail(recording.error());
        base = recording->base;
    }
    if (!defaults.is_object()) return lib::fail(kBadFormat);
    const json kept = kept_members(defaults);
    // kept_members let "sound" through only as an object, so contains and at can be used on it.
    // The parsed filters serve as a check only; the JSON is stored as it came.
    if (const auto sound = kept.find("sound"); sound != kept.end() && sound->contains("filters")) {
        if (auto filters = video_export::parse_filters(sound->at("filters")); !filters) {
            logs::warn("настройки ролика: фильтры не разобрались: " + filters.error());
            return lib::fail(kBadFormat);
        }
    }
    // Measured on the compact text, although the file is written indented; exactly 262144 bytes
    // still pass.
    if (kept.dump().size() > kMaxBytes) return lib::fail("Настройки ролика не сохранились: слишком большие.");
    std::error_code ec;
    fs::create_directories(defaults_dir(), ec);
    if (ec) return lib::fail(not_saved(ec));
    const auto ids = video_edit::vst_filter_ids(kept);
    // Copies first, then the settings that name them, and only then the pruning,
    // so a failed write never leaves settings without their states.
    if (base) copy_from_recording(*base, ids, kept);
    if (auto written = fsutil::write_atomic(defaults_dir() / "defaults.json", kept.dump(2), fsutil::Links::Follow);
        !written)
        return lib::fail(not_saved(written.error()));
    prune_states(ids);
    return lib::Ok{};
}

}  // namespace video_defaults
