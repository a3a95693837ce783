/*
 * Keeps one ffmpeg rewriting the preview picture before a recording and starts it again when it
 * ends by itself. A claim puts a device name and a fresh stop flag into a mutex-guarded slot; the
 * standby thread then waits for other camera processes, probes the device and loops over single
 * ffmpeg runs. Raising the flag only asks the thread to end: its loops poll it, and nobody here
 * waits for the thread.
 */
#include "screenrec/camera/standby.h"

#include <mutex>
#include <optional>
#include <thread>

#include "ffmpeg/locate.h"
#include "logs/log.h"
#include "screenrec/camera/discovery.h"
#include "screenrec/camera/recorder.h"
#include "screenrec/stop.h"
#include "screenrec/windows/child_wait.h"
#include "screenrec/windows/ffmpeg_log.h"
#include "screenrec/windows/segment_start.h"
#include "screenrec/work_files.h"

namespace screenrec::camera {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

// The flag is shared because the slot may be emptied or refilled while the old thread still polls
// its own flag.
struct StandbySlot {
    std::mutex lock;
    std::optional<std::pair<std::string, std::shared_ptr<std::atomic<bool>>>> held;
};
StandbySlot& slot() {
    static StandbySlot s;
    return s;
}

// Sleeps in steps of `step`; false when the stop flag was raised.
bool wait_unless_stopped(const std::atomic<bool>& stop, std::chrono::milliseconds total,
                         std::chrono::milliseconds step) {
    const auto deadline = std::chrono::steady_clock::now() + total;
    while (std::chrono::steady_clock::now() < deadline) {
        if (stop.load()) return false;
        std::this_thread::sleep_for(step);
    }
    // The flag may have been raised during the last sleep, after the loop's own check.
    return !stop.load();
}

// A missing or unreadable file counts as not written.
bool written_since(const fs::path& file, fs::file_time_type since) {
    std::error_code ec;
    const auto written = fs::last_write_time(file, ec);
    return !ec && written >= since;
}

struct RunEnd {
    std::optional<std::string> failure;  // it ended by itself
    bool live = false;                   // a frame came
};

// One run of the preview ffmpeg.
RunEnd run_once(const Camera& camera, const std::atomic<bool>& stop, const StatusSink& report) {
    // Taken before the spawn, so a picture left by an earlier run does not pass for a frame of
    // this one.
    const auto started_at = fs::file_time_type::clock::now();
    const auto ffmpeg = ffmpeg::locate();
    if (!ffmpeg) return {"FFmpeg ещё не скачан"};
    const fs::path snapshot = preview_snapshot_path();
    std::error_code ignored;
    fs::create_directories(snapshot.parent_path(), ignored);
    const fs::path log = ffmpeg_log_path(snapshot);
    std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error"};
    const auto input = input_args(camera_input({camera.name, camera.alt_name}), camera.mode);
    args.insert(args.end(), input.begin(), input.end());
    const auto output = preview_output_args(snapshot.string());
    args.insert(args.end(), output.begin(), output.end());
    auto child = windows::spawn_logged(*ffmpeg, args, log, " камеры");
    if (!child) return {child.error()};
    bool live = false;
    bool exited = false;
    while (!stop.load()) {
        const auto ended = platform::try_wait_child(child->pid());
        // A failed wait counts as an end too, so the loop never goes on around a child it cannot
        // watch.
        if (!ended || *ended) {
            child->forget();
            exited = true;
            break;
        }
        if (!live && written_since(snapshot, started_at)) {
            live = true;
            report(CameraStatus::Live, "");
        }
        std::this_thread::sleep_for(100ms);
    }
    std::optional<std::string> failure;
    // Read before the log is removed below. After a stop the failure stays empty, which tells
    // record_thread not to start another run.
    if (!stop.load()) failure = windows::ffmpeg_log_tail(log).value_or("камера перестала отвечать");
    if (!exited) {
        auto& running = child->get();
        // "q" on its input makes ffmpeg quit by itself.
        if (running.in) (void)platform::write_all(running.in, "q\n", 2);
        running.in.reset();
        (void)windows::wait_exit(running, 5s);  // ended by force at the limit
        child->forget();
    }
    fs::remove(log, ignored);
    // Sent once the child is done with, because report_status may delete the picture on it.
    if (stop.load()) report(CameraStatus::Ended, "");
    return {failure, live};
}

// Compares the flag, not the device: a newer claim may already fill the slot, even for the same
// camera, and a thread on its way out must not empty that one.
void leave_slot(const std::shared_ptr<std::atomic<bool>>& stop) {
    std::lock_guard lock(slot().lock);
    if (slot().held && slot().held->second == stop) slot().held.reset();
}

}  // namespace

void stop_standby() {
    std::lock_guard lock(slot().lock);
    if (slot().held) slot().held->second->store(true);
    slot().held.reset();
}

std::shared_ptr<std::atomic<bool>> claim_standby(const std::string& device) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(slot().lock);
    // Check and replacement share one lock, so two callers cannot both claim the same device.
    if (slot().held && slot().held->first == device && !slot().held->second->load()) return nullptr;
    if (slot().held) slot().held->second->store(true);
    slot().held.emplace(device, stop);
    return stop;
}

void record_thread(const std::string& device, std::shared_ptr<std::atomic<bool>> stop, const StatusSink& report) {
    // Leaves room for a recorder's process, which gets 10 s to quit. After 12 s the probe goes
    // ahead anyway.
    const auto free_by = std::chrono::steady_clock::now() + 12s;
    while (live_count.load() > 0 && !stop->load() && std::chrono::steady_clock::now() < free_by)
        std::this_thread::sleep_for(50ms);
    const auto camera = probe_modes(device);
    // A failed probe is final, unlike a failed run: no retry follows.
    if (!camera) {
        logs::info("камера до старта записи: " + camera.error());
        report(CameraStatus::Off, "");
        return leave_slot(stop);
    }
    if (stop->load()) return leave_slot(stop);
    report(CameraStatus::Opening, "");
    std::optional<std::string> reported;
    for (;;) {
        RunEnd end;
        {
            // Counted before the flag is checked: whoever raises the flag and then reads
            // live_count either sees this count or makes the check below break. The count ends
            // with the run, so the 3 s pause does not hold the camera.
            LiveCount counted;
            if (stop->load()) break;
            end = run_once(*camera, *stop, report);
        }
        if (!end.failure) break;
        if (end.live) reported.reset();  // a frame in between makes the next failure new
        const std::string masked = mask_device_ids(*end.failure);
        // An empty `reported` differs from every text, so the first failure is always told. The
        // same failure on each retry is told once, until a frame or another text comes between.
        if (masked != reported) {
            logs::warn("камера до старта записи: " + masked);
            report(CameraStatus::Failed, masked);
            reported = masked;
        }
        if (!wait_unless_stopped(*stop, 3s, 100ms)) break;
    }
    leave_slot(stop);
}

void warm_up(const std::string& device) { (void)probe_modes(device); }

}  // namespace screenrec::camera
