/*
 * Starts an ffmpeg process that records the camera into a segment file and keeps a preview picture
 * beside it. record_camera waits for an earlier recording to go, completes the setup with a camera
 * and an encoder, then tries encoders in order until one starts. The log file ties the steps
 * together: it tells a camera fault from an encoder fault and carries the first frame's time. A
 * successful start hands child, count and completed setup to a CameraRun, which send_quit_camera
 * later consumes.
 */
#include "screenrec/camera/recorder.h"

#include <thread>

#include "ffmpeg/locate.h"
#include "logs/log.h"
#include "screenrec/capture_process.h"
#include "screenrec/encoders.h"
#include "screenrec/stop.h"
#include "screenrec/work_files.h"
#include "screenrec/windows/ffmpeg_log.h"
#include "screenrec/windows/segment_start.h"
#include "storage/fsutil.h"
#include "storage/paths.h"

namespace screenrec::camera {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

// Gives up after 12 seconds and returns either way, so the caller goes on even if the count has
// not reached zero.
void wait_for_free_camera() {
    const auto deadline = std::chrono::steady_clock::now() + 12s;
    while (live_count.load() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
}

// What ffmpeg opens for the camera (the value after "-i").
std::string input_url(const Camera& camera) {
    // For a lavfi input this is the built graph, such as "testsrc2=size=1280x720:rate=30", not the
    // name with its prefix.
    return input_args(camera_input({camera.name, camera.alt_name}), camera.mode).back();
}

// The log says the camera did not open: newer ffmpeg words it as such, 5.1
// prints "<input>: <error>" on a line of its own.
bool input_failed(const std::string& log, const std::string& url) {
    if (log.find("Error opening input") != std::string::npos || log.find("Could not run graph") != std::string::npos)
        return true;
    // Anchored to the start of a line, so a message that merely mentions the input further along
    // does not count as a failed opening.
    const std::string line_start = url + ": ";
    return log.starts_with(line_start) || log.find("\n" + line_start) != std::string::npos;
}

std::vector<std::string> segment_args(const Camera& camera, const std::string& encoder, const SegmentRequest& request) {
    // The filter below prints the first frame's time at level 16, ffmpeg's error level, so it
    // passes this loglevel; a stricter one would leave first_frame nothing to read.
    std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error"};
    const auto input = input_args(camera_input({camera.name, camera.alt_name}), camera.mode);
    args.insert(args.end(), input.begin(), input.end());
    // The first frame's wall-clock time as it passes the filter: with "-copyts"
    // keeping the camera's own clock, ffmpeg 5.1 holds back the segment output
    // behind the preview output for seconds.
    args.insert(args.end(), {"-an", "-vf",
                             "setpts=PTS+0*if(eq(N\\,0)\\,print(RTCTIME\\,16)\\,0),setpts=PTS-STARTPTS,fps=30,"
                             "setsar=1,format=yuv420p"});
    const auto codec = encoder_args(encoder, request.quality);
    args.insert(args.end(), codec.begin(), codec.end());
    // At 30 frames a second a key frame comes every 60 frames, 2 seconds, and each starts a new
    // fragment. With the header written first, a file cut short stays readable up to its last
    // complete fragment.
    args.insert(args.end(), {"-g", "60", "-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-flush_packets",
                             "1", "-f", "mp4", ffmpeg::file_arg(request.segment)});
    // ffmpeg applies output options to the next file named, so the preview's options must follow
    // the segment's path.
    const auto preview = preview_output_args(request.snapshot.string());
    args.insert(args.end(), preview.begin(), preview.end());
    return args;
}

// Polls the log for up to 1.5 seconds. The deadline is checked after the read, so the log is read
// at least once, and a stamp that does not convert just leads to another try.
std::optional<std::chrono::steady_clock::time_point> first_frame(const fs::path& log) {
    const auto deadline = std::chrono::steady_clock::now() + 1500ms;
    for (;;) {
        if (const auto text = fsutil::read_work_file(log)) {
            if (const auto stamp = windows::wallclock_stamp(*text)) {
                if (const auto instant = wall_clock_ms(*stamp)) return instant;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace

fs::path preview_snapshot_path() { return paths::data_dir() / "work" / "camera-preview.jpg"; }

lib::Result<CameraRun> record_camera(const SegmentRequest& request) {
    wait_for_free_camera();
    // A copy that is filled in below and returned in the CameraRun; a request carrying it back
    // skips the probe and keeps the same encoder.
    CameraSetup setup = request.setup;
    if (!setup.camera) {
        auto probed = probe_modes(request.device_name);
        if (!probed) return lib::fail(probed.error());
        setup.camera = std::move(*probed);
    }
    // Moved into the CameraRun on success; on a failed return it ends with this function.
    LiveCount counted;
    const auto ffmpeg = ffmpeg::locate();
    if (!ffmpeg) return lib::fail("FFmpeg ещё не скачан");
    std::vector<std::string> candidates;
    // A fixed encoder has no fallback: if pick_encoder no longer offers it, the list stays empty
    // and the call fails below.
    if (setup.encoder) {
        for (auto& name : pick_encoder(*ffmpeg))
            if (name == *setup.encoder) candidates.push_back(name);
    } else {
        candidates = order_encoders(pick_encoder(*ffmpeg), encoder_memory());
    }
    if (candidates.empty()) return lib::fail("нет кодировщика H.264");

    const fs::path log = ffmpeg_log_path(request.segment);
    // Shared by the candidates, each of which gets at most 8 seconds: if three use up their time
    // they get 8, 8 and 4, and a fourth is not tried.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::vector<std::string> failures;
    for (const auto& encoder : candidates) {
        const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) break;
        std::error_code ignored;
        fs::create_directories(request.snapshot.parent_path(), ignored);
        auto attempt = windows::start_segment(*ffmpeg, segment_args(*setup.camera, encoder, request), request.segment,
                                              log, std::min<std::chrono::milliseconds>(left, 8s), " камеры", "кадра");
        // No attempt at all ends the call; an attempt without a child is judged by its log below.
        if (!attempt) return lib::fail(attempt.error());
        if (!attempt->child) {
            const std::string text = fsutil::read_work_file(log).value_or("");
            // Also the camera's fault when ffmpeg was still running but no frame had reached the
            // filter: another encoder would not help. With a stamp in the log the frames did
            // arrive, so the encoder is blamed and the next one tried.
            const bool camera_fault = input_failed(text, input_url(*setup.camera)) ||
                                      (!attempt->exited && !windows::wallclock_stamp(text));
            if (camera_fault) {
                remove_quietly(request.segment);
                remove_quietly(log);
                return lib::fail("камера не открылась: " + attempt->failure);
            }
            failures.push_back(encoder + ": " + attempt->failure);
            continue;
        }
        // The child is running by now, but without this time the segment is given up and its files
        // removed.
        const auto frame = first_frame(log);
        if (!frame) {
            attempt->child->release();
            remove_quietly(request.segment);
            remove_quietly(log);
            return lib::fail("время первого кадра камеры не прочитано");
        }
        setup.encoder = encoder;
        return CameraRun{std::move(*attempt->child),       std::move(counted), request.segment, log, encoder, *frame, 0,
                         std::chrono::steady_clock::now(), std::move(setup)};
    }
    // Reached when the candidates have run out or the 20 seconds are over; the message joins the
    // reasons as "first: reason; second: reason".
    remove_quietly(request.segment);
    remove_quietly(log);
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
    return lib::fail("камера не пошла (" + joined + ")");
}

// Taken by value, so the run's child and count last until quit_process has returned.
void send_quit_camera(CameraRun run) {
    quit_process(run.child, run.log, "запись экрана: FFmpeg камеры не закрылся сам — остановлен");
}

}  // namespace screenrec::camera
