/*
 * Starts a recording with video once its folder and disk space pass, and builds the targets and
 * options the recording engine takes. The settings are loaded once for a start, so folder, preset
 * and options agree with each other. The outcome keeps a full disk apart from other failures,
 * because the caller shows it in a view of its own.
 */
#include "screenrec/session_start.h"

#include <mutex>

#include "calls/recording_control.h"
#include "capture/recording_prefs.h"
#include "config/config.h"
#include "lib/state_store.h"
#include "lib/text.h"
#include "recwin/quality.h"
#include "screenrec/recording_dir.h"
#include "storage/fsutil.h"
#include "storage/paths.h"

namespace screenrec {

namespace {

// Guards test_probe, which may be replaced while another thread asks for free space.
std::mutex probe_lock;
FreeSpaceProbe test_probe;

}  // namespace

std::optional<std::uint64_t> free_space_of(const std::filesystem::path& path) {
    {
        std::lock_guard lock(probe_lock);
        // Runs under probe_lock, so a probe must not call free_space_of or
        // set_free_space_for_tests: the mutex is not recursive.
        if (test_probe) return test_probe(path);
    }
    return fsutil::free_space(path);
}

void set_free_space_for_tests(FreeSpaceProbe probe) {
    std::lock_guard lock(probe_lock);
    test_probe = std::move(probe);
}

calls::CaptureTarget monitor_recording(std::uint32_t monitor) {
    calls::CaptureTarget target;
    target.kind = calls::CaptureTarget::Kind::Screen;
    target.monitor = monitor;
    return target;
}

calls::CaptureTarget window_recording(std::uint32_t pid, std::uint64_t window) {
    calls::CaptureTarget target;
    target.kind = calls::CaptureTarget::Kind::Window;
    target.pid = pid;
    target.window = window;
    return target;
}

calls::CaptureTarget region_recording(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    calls::CaptureTarget target;
    target.kind = calls::CaptureTarget::Kind::Region;
    // The region holds signed sizes, so width and height must fit into 31 bits.
    target.region = {x, y, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
    return target;
}

nlohmann::json video_options(const config::Config& settings, const std::filesystem::path& folder,
                             const QualityPreset& preset, bool call) {
    const auto prefs = capture::recording_prefs(settings);
    nlohmann::json options = {
            {"dir", folder.string()}, {"camera_device", nullptr}, {"quality", std::string(preset.key)},
            {"video", true},          {"mic", call || prefs.mic}, {"system_audio", call || prefs.system_audio}};
    if (!call && prefs.camera) {
        const auto device = config::get_str(settings, "recording.camera_device");
        // null in camera_device means no camera, while an empty string means the camera is on with
        // no device named.
        options["camera_device"] = device ? text::trim(*device) : "";
    }
    return options;
}

SessionOutcome start_session(lib::App& app, const calls::CaptureTarget& target, const std::string& label,
                             const std::string& program, bool call, const FreeSpaceProbe& free_space) {
    const auto settings = config::load();
    const auto& preset = recwin::quality_preset(settings);
    // Comes before the space check because it may create the default folder, which is then there
    // to be measured.
    const auto folder = recording_dir(settings);
    if (!folder) return {SessionOutcome::Kind::Failed, Volume::Recordings, folder.error()};
    // Both volumes are measured, but only one is reported: when both are short, the recordings'
    // volume.
    if (const auto short_one = short_volume(free_space(*folder), free_space(paths::data_dir()), preset))
        return {SessionOutcome::Kind::LowDisk, *short_one, ""};

    const auto started = calls::start_call_recording(lib::states().get<calls::Calls>(), app, label, program, target,
                                                     call, video_options(settings, *folder, preset, call));
    if (!started) return {SessionOutcome::Kind::Failed, Volume::Recordings, started.error()};
    // The default outcome is Started.
    return {};
}

}  // namespace screenrec
