/*
 * Runs the camera side of a recording as numbered segments, each started on its own thread. A
 * start waits in the track until finish settles it into the running segment and applies a pause or
 * resume that came meanwhile; fail ends the camera for good while the screen goes on. The track
 * has no lock: the threads work on copies and moved or shared handles, never on the track itself.
 */
#include "screenrec/camera/track.h"

#include "lib/threads.h"
#include "logs/log.h"
#include "screenrec/camera/standby.h"
#include "screenrec/video_stop.h"
#include "screenrec/work_files.h"
#include "storage/paths.h"

namespace screenrec {

CameraTrack::CameraTrack(std::filesystem::path base, std::string device, std::uint32_t quality)
    : base(std::move(base)), device(std::move(device)), quality(quality) {}

CameraTrack::~CameraTrack() {
    // Destroying a joinable std::thread ends the program, and joining here would block until the
    // old ffmpeg processes have quit.
    for (auto& t : stop_threads)
        if (t.joinable()) t.detach();
}

void start_camera_thread(CameraTrack& track, std::uint32_t n) {
    // Only raises the flag; the recorder itself waits until live_count is 0.
    camera::stop_standby();
    camera::SegmentRequest request;
    // From the second segment on this carries the camera and encoder of the first, so the segments
    // match.
    request.setup = track.setup;
    request.device_name = track.device;
    request.segment = camera_segment_path(track.base, n);
    request.quality = track.quality;
    request.snapshot = camera::preview_snapshot_path();
    // Shared with the thread's body, so that the handles can still be detached here when the
    // thread does not start.
    auto stops = std::make_shared<std::vector<std::thread>>(std::move(track.stop_threads));
    track.stop_threads.clear();
    auto started = StartThread<camera::CameraRun>::spawn("vl-camera", [request, stops] {
        // The previous segment's process must be gone before the camera opens again.
        for (auto& t : *stops)
            if (t.joinable()) t.join();
        return camera::record_camera(request);
    });
    if (!started) {
        for (auto& t : *stops)
            if (t.joinable()) t.detach();
        camera::fail(track, "поток камеры не запустился: " + started.error());
        return;
    }
    track.start = std::move(*started);
    track.starting_n = n;
}

}  // namespace screenrec

namespace screenrec::camera {
namespace fs = std::filesystem;

void finish(CameraTrack& track) {
    if (!track.start) return;
    // Taken out of the track before the wait, so that fail finds no start left to drop and a
    // restart below can store a new one.
    auto start = std::move(*track.start);
    track.start.reset();
    const std::uint32_t n = track.starting_n;
    auto outcome = start.wait();
    // The outer result is empty when the thread gave none; the inner one carries record_camera's
    // own error.
    if (!outcome) return fail(track, "поток камеры упал");
    if (!*outcome) return fail(track, outcome->error());
    CameraRun run = std::move(**outcome);
    if (!track.setup.camera) {
        // Relies on record_camera filling in the camera whenever it succeeds.
        const auto& mode = run.setup.camera->mode;
        logs::info("запись экрана: камера " + std::to_string(mode.width) + "×" + std::to_string(mode.height) +
                   " через " + run.encoder);
        track.setup = run.setup;
    }
    track.segments.push_back({std::nullopt, run.first_frame, n});
    // CameraRun cannot be assigned, because LiveCount has no move assignment, so the new run is
    // built in place.
    track.running.reset();
    track.running.emplace(std::move(run));
    track.current = n;
    track.manifest_dirty = true;
    // The stop gets the time of the pause, not the time the start settled. If segment 2 was
    // starting when a pause and then a resume came, it is installed, stopped as of the pause, and
    // segment 3 starts.
    if (const auto stop = std::exchange(track.pending_stop, std::nullopt)) {
        stop_camera_ffmpeg(track, *stop, false);
        if (std::exchange(track.restart_wanted, false)) start_camera_thread(track, track.segments.back().n + 1);
    }
}

void fail(CameraTrack& track, const std::string& text) {
    if (track.given_up) return;
    const std::string masked = mask_device_ids(text);
    // Decides what becomes of the files: with no settled segment all camera files go, otherwise
    // only those of a start still under way.
    const bool had_recorded = !track.segments.empty();
    logs::warn("запись экрана: камера не пишется (" + masked + ") — экран пишется дальше" +
               (had_recorded ? ", снятое камерой сохранено" : ""));
    track.given_up = true;
    track.manifest_dirty = true;
    track.failure = CameraFailure{masked, had_recorded};
    track.pending_stop.reset();
    track.restart_wanted = false;
    if (!had_recorded) {
        // Nothing filmed: every camera work file goes, on the drop thread.
        auto& self = track;
        // A second track takes over the process, start and threads, so that stop can own them
        // while the caller's track stays where it is.
        auto dropped = std::make_unique<CameraTrack>(self.base, self.device, self.quality);
        if (self.running) dropped->running.emplace(std::move(*self.running));
        // A moved-from optional still holds a value; without the reset the track would seem to
        // have a running camera.
        self.running.reset();
        dropped->start = std::move(self.start);
        self.start.reset();
        dropped->stop_threads = std::move(self.stop_threads);
        self.stop_threads.clear();
        stop(std::move(dropped));
        return;
    }
    stop_camera_ffmpeg(track, std::chrono::steady_clock::now(), false);
    if (!track.start) return;
    auto start = std::make_shared<StartThread<CameraRun>>(std::move(*track.start));
    track.start.reset();
    // This segment was never settled, so no entry in `segments` refers to the file removed below.
    const fs::path segment = camera_segment_path(track.base, track.starting_n);
    try {
        lib::spawn_thread("vl-camera-drop", [start, segment] {
            // The process is quit first, as it would still be writing the files removed next.
            if (auto outcome = start->wait(); outcome && *outcome) send_quit_camera(std::move(**outcome));
            std::error_code ignored;
            fs::remove(segment, ignored);
            fs::remove(ffmpeg_log_path(segment), ignored);
        }).detach();
    } catch (const std::system_error&) {
        // `start` is let go: whatever it starts is released where it lands.
    }
}

void resume(CameraTrack& track) {
    if (track.given_up) return;
    if (track.start) {
        // Without a pause in between, the start under way is already what the resume wants.
        if (track.pending_stop) track.restart_wanted = true;
        return;
    }
    // Without a known camera no segment has settled yet, and with one running there is nothing to
    // resume.
    if (!track.setup.camera || track.running) return;
    start_camera_thread(track, track.segments.empty() ? 1 : track.segments.back().n + 1);
}

nlohmann::json manifest_entries(const std::optional<CameraTiming>& timing) {
    // The keys stay present with null values, so a reader finds the same four either way.
    if (!timing) {
        return {{"camera_device", nullptr},
                {"camera_size", nullptr},
                {"camera_offset_ms", nullptr},
                {"camera_segments", nullptr}};
    }
    nlohmann::json segments = nlohmann::json::array();
    for (const auto& s : timing->segments) {
        segments.push_back({{"n", s.n},
                            {"at_ms", s.at_ms},
                            {"video_ms", s.video_ms ? nlohmann::json(*s.video_ms) : nlohmann::json(nullptr)}});
    }
    // Lists that begin with a string become keys and values, while the two bare numbers of the
    // size become an array, such as [1280, 720].
    return {{"camera_device", timing->device},
            {"camera_size", {timing->width, timing->height}},
            {"camera_offset_ms", timing->offset_ms},
            {"camera_segments", std::move(segments)}};
}

}  // namespace screenrec::camera
