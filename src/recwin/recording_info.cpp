/*
 * Builds the JSON summary of the recording settings from the configuration and the current state
 * of the disks. The recordings folder and the program's data folder are each measured, and
 * time_left turns the two free spaces and the chosen preset into a duration and the name of the
 * volume that runs out first. The result starts from the capture preferences and has the folder,
 * space and quality fields laid over it. Nothing is cached, so a repeated call reads the disks
 * again.
 */
#include "recwin/recording_info.h"

#include <algorithm>
#include <cmath>

#include "capture/recording_prefs.h"
#include "lib/text.h"
#include "recwin/quality.h"
#include "screenrec/low_disk.h"
#include "screenrec/recording_dir.h"
#include "storage/fsutil.h"
#include "storage/paths.h"

namespace recwin {
namespace fs = std::filesystem;
namespace {

nlohmann::json whole_gb(std::optional<std::uint64_t> bytes) {
    // Unknown space becomes JSON null, which keeps it apart from a full disk. Gigabytes are
    // decimal and rounded: 1.6e9 bytes give 2, and 400 MB give 0.
    if (!bytes) return nullptr;
    return std::round(static_cast<double>(*bytes) / 1e9);
}

nlohmann::json number_or_null(std::optional<double> value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// A setting that names a folder: its trimmed text, else the fallback.
fs::path folder_setting(const config::Config& settings, const char* key, const fs::path& fallback) {
    const auto value = config::get_str(settings, key);
    const std::string trimmed = value ? text::trim(text::make_valid(*value)) : "";
    return trimmed.empty() ? fallback : fs::path(trimmed);
}

bool is_folder(const fs::path& path) {
    // With an error code passed in, a path that cannot be examined counts as no folder instead of
    // throwing.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

}  // namespace

TimeLeft time_left(std::optional<std::uint64_t> recordings_free, std::optional<std::uint64_t> app_free,
                   bool same_volume, const screenrec::QualityPreset& preset) {
    if (!recordings_free || !app_free) return {};
    const double on_recordings = screenrec::minutes_left(*recordings_free, preset);
    const double on_app = screenrec::minutes_left(*app_free, preset);
    // The tighter volume decides, and a negative result is raised to 0. With 90.5 minutes on the
    // recordings volume and 300 on the app's, m is 90.5, giving 1 hour, 90 minutes and
    // "recordings".
    const double m = std::max(std::min(on_recordings, on_app), 0.0);
    // "app" needs a strictly smaller time on a different volume; a tie or a shared disk is
    // reported as "recordings".
    return {std::floor(m / 60), std::floor(m), on_app < on_recordings && !same_volume ? "app" : "recordings"};
}

nlohmann::json recording_info(const config::Config& settings) {
    const fs::path default_dir = screenrec::default_recording_dir();
    const fs::path dir = folder_setting(settings, "recording.dir", default_dir);
    // The default folder is made on first use anyway; made now, a new user is
    // not told it is missing and sees the space on its disk.
    (void)screenrec::recording_dir(settings);
    const fs::path desktop = fsutil::desktop_dir();
    const fs::path export_dir = folder_setting(settings, "video.export_dir", desktop);
    const fs::path data = paths::data_dir();
    const auto& preset = quality_preset(settings);

    // Measured after the recording_dir call above, so that a default folder created there can
    // already be asked for its space.
    const auto recordings_free = fsutil::free_space(dir);
    const auto app_free = fsutil::free_space(data);
    // Linux has no drive letters: a volume is named by its mount point.
    const std::string app_disk = screenrec::disk_label(data);
    const auto left = time_left(recordings_free, app_free, screenrec::disk_label(dir) == app_disk, preset);

    nlohmann::json presets = nlohmann::json::array();
    // The presets are listed in the reverse of the table's order.
    for (auto it = screenrec::kQualityPresets.rbegin(); it != screenrec::kQualityPresets.rend(); ++it)
        presets.push_back({{"key", it->key}, {"short", it->short_}, {"weight", it->weight}});

    auto info = capture::prefs_json(capture::recording_prefs(settings));
    const auto device = config::get_str(settings, "recording.camera_device");
    // update() overwrites equal keys, so these values win over the preferences already in the
    // object. Paths pass through make_valid because Linux file names may hold arbitrary bytes, and
    // the JSON library by default throws on invalid UTF-8 when the object is dumped.
    info.update({{"supported", true},
                 {"camera_device", device ? text::trim(text::make_valid(*device)) : ""},
                 {"dir", text::make_valid(dir.string())},
                 {"is_default", screenrec::same_folder_path(dir, default_dir)},
                 {"export_dir", text::make_valid(export_dir.string())},
                 {"export_volume", text::make_valid(screenrec::disk_label(export_dir))},
                 {"export_is_default", screenrec::same_folder_path(export_dir, desktop)},
                 {"exists", is_folder(dir)},
                 {"free_gb", whole_gb(recordings_free)},
                 {"hours", number_or_null(left.hours)},
                 {"minutes", number_or_null(left.minutes)},
                 {"limit", left.limit},
                 {"app_disk", text::make_valid(app_disk)},
                 {"app_free_gb", whole_gb(app_free)},
                 {"quality", preset.key},
                 {"presets", presets}});
    return info;
}

}  // namespace recwin
