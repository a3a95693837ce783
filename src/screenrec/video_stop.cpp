#include "screenrec/video_stop.h"

#include <algorithm>
#include <functional>
#include <thread>

#include "ffmpeg/probe.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "screenrec/capture_geometry.h"
#include "screenrec/stop.h"
#include "screenrec/windows/segment_start.h"
#include "screenrec/work_files.h"

namespace screenrec {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

std::int64_t length_ms(Instant first, Instant stop) { return std::max<std::int64_t>(0, ms_between(stop, first)); }

// Runs `body` on a named thread; nothing when the thread cannot start.
std::optional<std::thread> try_spawn(const char* name, std::function<void()> body) {
    try {
        return lib::spawn_thread(name, std::move(body));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// How far a finished segment file's picture reaches within the `covered_ms`
// the recording keeps of it: its last frame before then, for a frame's
// length. A frame the capture took only after that is cut away with the
// time past it, and the one before it then ends the picture.
std::optional<std::int64_t> written_picture_ms(const fs::path& file, std::int64_t covered_ms) {
    constexpr std::int64_t kFrameMs = (1000 + kCaptureFps - 1) / kCaptureFps;
    // The last key frame is at most 60 frames back: at the capture's rate
    // two seconds, more only when it ran short of CPU.
    constexpr std::int64_t kTail = 5000;
    for (const std::int64_t from : {covered_ms - kTail, std::int64_t{0}}) {
        const auto times = ffmpeg::frame_times_ms(file, from);
        if (!times) return std::nullopt;
        std::optional<std::int64_t> last;
        for (const auto t : *times)
            if (t < covered_ms) last = std::max(last.value_or(t), t);
        if (last) return std::min(covered_ms, *last + kFrameMs);
        if (from <= 0) break;
    }
    return std::nullopt;
}

// A capture short of CPU lags behind the clock, and what it had not taken
// when it was quit is not in its file: a last segment that ran to the stop
// is only as long as its picture, which then ends the recording's video.
std::optional<std::int64_t> end_at_written_picture(VideoState& state, Instant stop) {
    if (state.segments.empty() || !state.segments.back().video_ms) return std::nullopt;
    auto& last = state.segments.back();
    // A frame's worth of rounding: the segment's end and the stop are both
    // truncated to milliseconds.
    constexpr std::int64_t kRounding = 34;
    // A segment that ended before the stop leaves the sound going on past it,
    // unless the recording ends because its picture did: the window it
    // filmed closed some time before the watch saw it.
    if (!state.ends_with_picture &&
        last.at_ms + *last.video_ms + kRounding < timeline_ms(*state.pauses, *state.video_start, stop))
        return std::nullopt;
    const auto written = written_picture_ms(last.path, *last.video_ms);
    if (!written || *written >= *last.video_ms)
        return state.ends_with_picture ? std::optional(last.at_ms + *last.video_ms) : std::nullopt;
    logs::info("запись экрана: картинка кончилась на " + std::to_string(*last.video_ms - *written) +
               " мс раньше остановки — звук ролика кончается с ней");
    last.video_ms = *written;
    return last.at_ms + *written;
}

void join_all(std::vector<std::thread>& threads) {
    for (auto& t : threads)
        if (t.joinable()) t.join();
    threads.clear();
}

// The camera is quit no sooner than 300 ms after the stop instant, so its
// last frames reach the file.
void quit_camera_after(camera::CameraRun run, Instant stop) {
    const auto now = std::chrono::steady_clock::now();
    if (stop > now)
        std::this_thread::sleep_for(300ms);
    else if (now - stop < 300ms)
        std::this_thread::sleep_for(300ms - (now - stop));
    camera::send_quit_camera(std::move(run));
}

}  // namespace

void stop_video(VideoState& state, Instant stop, bool wait) {
    if (!state.running) return;
    CaptureProcess process = std::move(*state.running);
    state.running.reset();
    std::optional<std::int64_t> covered;
    if (const auto first = std::exchange(state.segment_first_frame, std::nullopt); first && !state.segments.empty())
        covered = state.segments.back().video_ms = length_ms(*first, stop);
    if (wait) {
        send_quit(std::move(process), covered);
        const std::uint32_t n = state.segments.empty() ? 1 : state.segments.back().n;
        state.finished_bytes += windows::file_bytes(video_segment_path(state.base, n));
        return;
    }
    state.finished_bytes += windows::file_bytes(process.output);
    collect_video_stops(state, false);
    auto shared = std::make_shared<CaptureProcess>(std::move(process));
    BackgroundStop background;
    background.n = state.segments.empty() ? 0 : state.segments.back().n;
    background.written = std::make_shared<std::optional<std::int64_t>>();
    background.done = std::make_shared<std::atomic<bool>>(false);
    auto quit = [shared, written = background.written, done = background.done, covered] {
        const fs::path file = shared->output;
        send_quit(std::move(*shared), covered);
        if (covered) *written = written_picture_ms(file, *covered);
        done->store(true);
    };
    if (auto thread = try_spawn("vl-screen-video-stop", std::move(quit))) {
        background.thread = std::move(*thread);
        state.stops.push_back(std::move(background));
    }
    // else: `shared` goes with this scope and ends the process.
}

// A segment quit in the background lagged behind the clock as a last one
// does when short of CPU: it is only as long as the picture it wrote.
void collect_video_stops(VideoState& state, bool wait) {
    for (auto stop = state.stops.begin(); stop != state.stops.end();) {
        if (!wait && !stop->done->load()) {
            ++stop;
            continue;
        }
        stop->thread.join();
        const auto& written = *stop->written;
        for (auto& s : state.segments) {
            if (s.n != stop->n || !written || !s.video_ms || *written >= *s.video_ms) continue;
            logs::info("запись экрана: в отрезке " + std::to_string(s.n) + " картинки на " +
                       std::to_string(*s.video_ms - *written) + " мс меньше, чем шло времени");
            s.video_ms = *written;
        }
        stop = state.stops.erase(stop);
    }
}

std::vector<VideoEvent> settle_video_start(VideoState& state) {
    if (!state.pending_start) return {};
    auto pending = std::move(*state.pending_start);
    state.pending_start.reset();
    auto outcome = pending.wait();
    if (!outcome) return {video_start_failed(state, "поток видео упал")};
    if (!*outcome) return {video_start_failed(state, outcome->error())};
    return {video_segment_started(state, std::move(**outcome))};
}

void stop_camera_ffmpeg(CameraTrack& track, Instant stop, bool wait) {
    if (!track.running) return;
    camera::CameraRun run = std::move(*track.running);
    track.running.reset();
    for (auto& s : track.segments)
        if (s.n == track.current) s.video_ms = length_ms(s.first_frame, stop);
    track.bytes += windows::file_bytes(run.output);
    track.manifest_dirty = true;
    if (wait) {
        quit_camera_after(std::move(run), stop);
        return;
    }
    auto shared = std::make_shared<camera::CameraRun>(std::move(run));
    if (auto thread = try_spawn("vl-camera-stop", [shared, stop] { quit_camera_after(std::move(*shared), stop); }))
        track.stop_threads.push_back(std::move(*thread));
}

std::vector<VideoEvent> pause_video(VideoState& state, Instant at) {
    auto events = settle_video_start(state);
    stop_video(state, at, false);
    if (auto* track = state.camera.get(); track && !track->given_up) {
        if (track->start) {
            track->pending_stop = at;
            track->restart_wanted = false;
        } else {
            stop_camera_ffmpeg(*track, at, false);
        }
    }
    return events;
}

namespace {

// A start under way at the stop, waited for; the process it started, when
// the recording takes it, else it is ended and its segment file removed.
std::optional<CaptureProcess> settle_pending(VideoState& state,
                                             const std::function<bool(const CaptureProcess&)>& take) {
    auto pending = std::move(*state.pending_start);
    state.pending_start.reset();
    auto outcome = pending.wait();
    if (outcome && *outcome && take(**outcome)) return std::move(**outcome);
    if (outcome && *outcome) send_quit(std::move(**outcome));
    if (state.video_start) remove_segment_quietly(video_segment_path(state.base, state.n));
    return std::nullopt;
}

}  // namespace

void drop_pending_start(VideoState& state) {
    if (!state.pending_start) return;
    auto pending = std::make_shared<StartThread<CaptureProcess>>(std::move(*state.pending_start));
    state.pending_start.reset();
    const fs::path file = video_segment_path(state.base, state.n);
    auto drop = [pending, file] {
        if (auto outcome = pending->wait(); outcome && *outcome) send_quit(std::move(**outcome));
        remove_segment_quietly(file);
    };
    if (auto thread = try_spawn("vl-screen-video-drop", drop))
        thread->detach();  // nothing waits for the drop
    else
        drop();
}

std::vector<VideoEvent> settle_start_at_stop(VideoState& state, Instant stop) {
    if (!state.pending_start) return {};
    auto taken = settle_pending(state, [stop](const CaptureProcess& p) { return p.first_frame < stop; });
    if (taken) return {video_segment_started(state, std::move(*taken))};
    if (!state.video_start) logs::info("запись экрана: запись остановлена до первого кадра видео — ролика не будет");
    return {};
}

std::optional<VideoEnd> end_video(VideoState& state, std::optional<Instant> asked) {
    if (state.pending_start) (void)settle_pending(state, [](const CaptureProcess&) { return false; });
    if (!state.video_start) {
        if (state.camera) camera::stop(std::move(state.camera));
        for (auto* capture : {&state.mic, &state.sys}) {
            if (*capture) (*capture)->stop();
            capture->reset();
        }
        discard_work_files(state.base);
        return std::nullopt;
    }
    Instant stop = std::min(asked.value_or(Instant::max()), std::chrono::steady_clock::now());
    {
        std::lock_guard lock(state.pauses->lock);
        if (!state.pauses->value.empty() && !state.pauses->value.back().end)
            stop = std::min(stop, state.pauses->value.back().start);
    }
    if (state.cursor) {
        std::lock_guard lock(state.cursor->shared->lock);
        state.cursor->shared->end = stop;
    }
    std::optional<CameraTiming> camera_timing;
    std::thread camera_end;
    if (state.camera) {
        auto end_camera = [&] {
            camera_timing = camera::end_track(*state.camera, stop, state.video_start, *state.pauses);
        };
        if (auto thread = try_spawn("", end_camera))
            camera_end = std::move(*thread);
        else
            end_camera();  // in turn, then: the camera's 300 ms come before the video's quit
    }
    stop_video(state, stop, true);
    collect_video_stops(state, true);
    const auto picture_end = end_at_written_picture(state, stop);
    if (state.cursor) state.cursor->finish(stop);
    if (camera_end.joinable()) camera_end.join();
    for (auto* capture : {&state.mic, &state.sys}) {
        if (*capture) (*capture)->stop();
        capture->reset();
    }
    return VideoEnd{state.segments, std::move(camera_timing), recorded_bytes(state), picture_end};
}

}  // namespace screenrec

namespace screenrec::camera {

void stop(std::unique_ptr<CameraTrack> track) {
    auto running = std::make_shared<std::optional<CameraRun>>(std::move(track->running));
    track->running.reset();
    auto start = std::make_shared<std::optional<StartThread<CameraRun>>>(std::move(track->start));
    track->start.reset();
    auto stops = std::make_shared<std::vector<std::thread>>(std::move(track->stop_threads));
    track->stop_threads.clear();
    const fs::path base = track->base;
    auto dropped = try_spawn("vl-camera-drop", [running, start, stops, base] {
        if (*running) send_quit_camera(std::move(**running));
        running->reset();
        if (*start) {
            if (auto outcome = (*start)->wait(); outcome && *outcome) send_quit_camera(std::move(**outcome));
        }
        join_all(*stops);
        camera_segments_cleanup(base);
    });
    if (dropped) {
        dropped->detach();  // nothing waits for the drop
    } else {
        for (auto& t : *stops)
            if (t.joinable()) t.detach();
    }
}

std::optional<CameraTiming> end_track(CameraTrack& track, Instant stop, std::optional<Instant> video_start,
                                      audio_in::PauseList& pauses) {
    if (track.segments.empty() && !track.start) {
        join_all(track.stop_threads);
        return std::nullopt;
    }
    if (!track.given_up) finish(track);
    std::vector<std::uint32_t> late;
    for (const auto& s : track.segments)
        if (s.first_frame >= stop) late.push_back(s.n);
    const auto is_late = [&late](std::uint32_t n) { return std::find(late.begin(), late.end(), n) != late.end(); };
    if (track.running && is_late(track.current)) {
        send_quit_camera(std::move(*track.running));
        track.running.reset();
    } else {
        stop_camera_ffmpeg(track, stop, true);
    }
    join_all(track.stop_threads);
    const auto drop = [&track](const auto& which) {
        std::erase_if(track.segments, [&](const CameraSegment& s) {
            if (!which(s)) return false;
            const fs::path file = camera_segment_path(track.base, s.n);
            remove_quietly(file);
            remove_quietly(ffmpeg_log_path(file));
            return true;
        });
    };
    drop([&](const CameraSegment& s) { return is_late(s.n); });
    if (!video_start) {
        camera_segments_cleanup(track.base);
        return std::nullopt;
    }
    drop([](const CameraSegment& s) { return s.video_ms && *s.video_ms == 0; });
    auto timing = segment_timing(&track, *video_start, pauses);
    if (!timing) camera_segments_cleanup(track.base);
    return timing;
}

}  // namespace screenrec::camera
