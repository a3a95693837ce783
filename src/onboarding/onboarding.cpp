#include "onboarding/onboarding.h"

#include <array>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/text.h"
#include "logs/log.h"
#include "record_files/record_files.h"
#include "screenrec/recording_dir.h"
#include "storage/paths.h"

namespace onboarding {
namespace fs = std::filesystem;

namespace {

// A file counts when its metadata can be read.
bool metadata_readable(const fs::path& path) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    return !ec && fs::exists(st);
}

// The part of the name after its last dot; a leading dot does not count.
std::string extension_of(const fs::path& path) {
    const std::string ext = path.extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

std::optional<bool> completed_setting(const config::Config& settings) {
    if (!settings.is_object()) return std::nullopt;
    const auto onb = settings.find("onboarding");
    if (onb == settings.end() || !onb->is_object()) return std::nullopt;
    const auto done = onb->find("completed");
    if (done == onb->end()) return std::nullopt;
    if (done->is_boolean()) return done->get<bool>();
    if (done->is_number()) return done->get<double>() >= 0.5;
    return false;
}

fs::path recording_folder(const config::Config& settings) {
    if (const auto dir = config::get_str(settings, "recording.dir")) {
        std::string trimmed = text::trim(*dir);
        if (!trimmed.empty()) return fs::path(std::move(trimmed));
    }
    return screenrec::default_recording_dir();
}

bool is_recording_file(const fs::directory_entry& entry) {
    std::error_code ec;
    if (!fs::is_regular_file(entry.symlink_status(ec)) || ec) return false;
    const fs::path& path = entry.path();
    const std::string name = path.filename().string();
    static constexpr std::string_view kCameraTrack = ".camera.mp4";
    if (name.ends_with(kCameraTrack)) return false;
    const std::string ext = text::lower_ascii(extension_of(path));
    return ext == "webm" || ext == "mp4" || ext == "mkv" || ext == "mov";
}

bool has_side_file(const fs::path& recording) {
    for (const auto& side : record_files::track_names(recording)) {
        std::error_code ec;
        if (fs::is_regular_file(fs::symlink_status(side, ec)) && !ec) return true;
    }
    return false;
}

}  // namespace

bool is_first_run(const config::Config& settings) {
    if (wizard_skipped_this_run()) return false;
    if (const auto completed = completed_setting(settings)) return !*completed;

    const fs::path data = paths::data_dir();
    for (const char* name : {"config.json", "config.json.broken", "app.log"}) {
        if (metadata_readable(data / name)) return false;
    }
    return !transcripts_exist();
}

bool transcripts_exist() {
    std::error_code ec;
    fs::directory_iterator it(paths::data_dir() / "transcripts", ec);
    if (ec) return false;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (extension_of(it->path()) == "json") return true;
    }
    return false;
}

void recordings_dir_scan() {
    const fs::path folder = recording_folder(config::load());
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    std::size_t moved = 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (!is_recording_file(*it)) continue;
        if (!has_side_file(it->path())) continue;
        record_files::migrate_track_files(it->path());
        ++moved;
    }
    if (moved > 0) {
        logs::info("спутники ролика: " + std::to_string(moved) + " записей переехали в " + record_files::kWorkDirName);
    }
}

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
#error "unsupported processor architecture"
#endif

nlohmann::ordered_json platform_info(const BuiltFeatures& built) {
    nlohmann::ordered_json info;
    info["os"] = "linux";
    info["calls"] = built.calls;
    info["contextMenu"] = built.context_menu;
    info["callsCaptureAllAudio"] = built.calls;
    info["dictation"] = built.dictation;
    // No graphics-card inference here (no DirectML): a "GPU" choice would change nothing.
    info["gpuChoice"] = false;
    info["needsPermissionHints"] = false;
    info["arch"] = kArch;
    info["translated"] = false;
    return info;
}

}  // namespace onboarding
