/*
 * Films a recording as a chain of segments and places each one on a time line with the pauses
 * taken out. start_video_segment leaves a start pending; its outcome comes back to
 * video_segment_started, which lists the segment and makes its process the running one, or to
 * video_start_failed, which clears up. The first frame of the first segment fixes video_start,
 * from which later positions are measured. The pause list is shared and read under its own lock.
 * The rest turns this state into JSON, byte counts, camera timing and samples.
 */
#include "screenrec/video_state.h"

#include <algorithm>
#include <cmath>

#include "screenrec/early_video.h"
#include "screenrec/video_stop.h"
#include "screenrec/windows/segment_start.h"
#include "screenrec/work_files.h"

namespace screenrec {
namespace fs = std::filesystem;

// Only the preset's address is kept, and start threads read through it, so the preset must outlive
// both.
VideoState::VideoState(CaptureTarget target, const QualityPreset& preset, fs::path base,
                       std::shared_ptr<audio_in::PauseList> pauses)
    : target(target), preset(&preset), base(std::move(base)), pauses(std::move(pauses)) {}

VideoState::~VideoState() {
    for (auto* capture : {&mic, &sys}) {
        if (*capture) (*capture)->stop();
    }
    pending_start.reset();
    // Destroying a joinable std::thread ends the program, hence the detach. The threads hold their
    // process and results through shared pointers, so they can go on after the state is gone.
    for (auto& stop : stops)
        if (stop.thread.joinable()) stop.thread.detach();
    running.reset();
    cursor.reset();
    camera.reset();
}

std::int64_t ms_between(Instant a, Instant b) {
    const auto ms = [](std::chrono::nanoseconds d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    // The earlier instant is subtracted from the later one and the sign put back: a 1.5 ms before
    // b gives -1.
    return a >= b ? ms(a - b) : -ms(b - a);
}

std::chrono::nanoseconds paused_within(audio_in::PauseList& pauses, Instant from, Instant to) {
    std::lock_guard lock(pauses.lock);
    std::chrono::nanoseconds sum{0};
    for (const auto& pause : pauses.value) {
        // The pause is clipped to the range: one from 2 s to 5 s within 3 s to 10 s counts 2 s.
        // One wholly outside gives zero or less and is skipped below. Pauses that overlapped each
        // other would count twice.
        const auto overlap = std::min(pause.end.value_or(to), to) - std::max(pause.start, from);
        if (overlap > std::chrono::nanoseconds::zero()) sum += overlap;
    }
    return sum;
}

bool paused_at(audio_in::PauseList& pauses, Instant t) {
    std::lock_guard lock(pauses.lock);
    return std::any_of(pauses.value.begin(), pauses.value.end(),
                       [t](const audio_in::Pause& p) { return p.start <= t && (!p.end || t < *p.end); });
}

bool paused_now(audio_in::PauseList& pauses) {
    std::lock_guard lock(pauses.lock);
    // Only the last entry is looked at, so a new pause has to go to the end of the list, after the
    // one before it is closed.
    return !pauses.value.empty() && !pauses.value.back().end;
}

std::int64_t timeline_ms(audio_in::PauseList& pauses, Instant start, Instant at) {
    const auto paused = std::chrono::duration_cast<std::chrono::milliseconds>(paused_within(pauses, start, at));
    // With a pause from 4000 to 6000 ms, an instant at 10000 lands on 8000, and one at 5000,
    // inside the pause, on 4000, where the pause began. An instant before the start gives 0.
    return std::max<std::int64_t>(0, ms_between(at, start) - paused.count());
}

std::uint32_t next_segment_number(const VideoState& state) {
    // state.n runs ahead of the list when a start failed or was dropped: with 3 listed last and n
    // at 4, the next is 5. Number 4 is not reused, since drop_pending_start may still be removing
    // its file in the background.
    const std::uint32_t listed = state.segments.empty() ? 1 : state.segments.back().n;
    return std::max(listed, state.n) + 1;
}

void start_video_segment(VideoState& state, std::uint32_t n) {
    // Set before the start, because the functions that settle or drop it build the segment's path
    // from n.
    state.n = n;
    const fs::path path = video_segment_path(state.base, n);
    // The countdown's capture, already filming, is the first segment.
    if (!state.video_start && !state.forced_encoder) {
        if (auto early = take_early_video(state.target, *state.preset, path)) {
            state.pending_start = std::move(*early);
            return;
        }
    }
    // The thread gets its own copies of the target, path and encoder, so the state may change
    // while the capture starts.
    auto started = StartThread<CaptureProcess>::spawn(
            "vl-screen-video", [target = state.target, preset = state.preset, path, forced = state.forced_encoder] {
                return start_ffmpeg(target, *preset, path, forced);
            });
    // A thread that could not start becomes a start that has already ended with an error, so
    // whoever settles it handles both failures alike.
    state.pending_start =
            started ? std::move(*started)
                    : StartThread<CaptureProcess>::ended(lib::fail("поток видео не запустился: " + started.error()));
}

VideoEvent video_segment_started(VideoState& state, CaptureProcess process) {
    const Instant first = process.first_frame;
    VideoEvent event = video_event::SegmentStarted{};
    if (!state.video_start) {
        const auto lead = [first](const std::optional<AudioCapture>& capture) -> std::optional<std::int64_t> {
            if (!capture || !capture->capture) return std::nullopt;
            // Negative when the sound was opened first: 120 ms before the first frame gives -120.
            return ms_between(capture->capture.opened_at(), first);
        };
        state.mic_lead_ms = lead(state.mic);
        state.sys_lead_ms = lead(state.sys);
        state.video_start = first;
        state.forced_encoder = process.encoder;
        // The old trail goes first; assignment alone would build the new one while the old still
        // exists.
        state.cursor.reset();
        state.cursor = start_cursor_trail(state.base, state.target, first, process.width, process.height, state.pauses);
        event = video_event::Started{state.mic_lead_ms, state.sys_lead_ms};
    }
    // A segment started beside the one before (a moved region) takes over at
    // its own first frame: the one before ends there, so no moment goes unfilmed.
    if (state.running) stop_video(state, first, false);
    // A trail opened just above already has this target; only a later segment may have moved.
    if (state.cursor && std::holds_alternative<video_event::SegmentStarted>(event))
        state.cursor->set_target(state.target);
    const std::int64_t at = timeline_ms(*state.pauses, *state.video_start, first);
    // Listed only now, because stop_video writes its length into the last listed segment, which
    // until here is the one before. The length stays empty while this one runs.
    state.segments.push_back({std::nullopt, video_segment_path(state.base, state.n), at, state.n});
    state.segment_first_frame = first;
    state.running.emplace(std::move(process));
    return event;
}

VideoEvent video_start_failed(VideoState& state, const std::string& text) {
    if (state.video_start) {
        // With an error code, a file that was never written raises no exception.
        std::error_code ignored;
        fs::remove(video_segment_path(state.base, state.n), ignored);
        // The segment it was to take over from films a place that is no
        // longer the recording's: it ends now.
        stop_video(state, std::chrono::steady_clock::now(), false);
        return video_event::ResumeFailed{text};
    }
    // No frame was filmed, so the sound goes too. The captures are stopped before the work files
    // are discarded, as stopping finishes their track files.
    for (auto* capture : {&state.mic, &state.sys}) {
        if (*capture) (*capture)->stop();
        capture->reset();
    }
    if (state.camera) camera::stop(std::move(state.camera));
    discard_work_files(state.base);
    return video_event::Failed{text};
}

nlohmann::json segments_json(const std::vector<VideoSegment>& segments) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& s : segments) {
        list.push_back({{"n", s.n},
                        {"at_ms", s.at_ms},
                        {"video_ms", s.video_ms ? nlohmann::json(*s.video_ms) : nlohmann::json(nullptr)}});
    }
    return list;
}

std::uint64_t recorded_bytes(const VideoState& state) {
    std::uint64_t bytes = state.finished_bytes;
    // Stopping clears the running process and then adds its file to the finished bytes, so a
    // segment is not counted twice.
    if (state.running) bytes += windows::file_bytes(state.running->output);
    if (state.camera) {
        bytes += state.camera->bytes;
        if (state.camera->running) bytes += windows::file_bytes(state.camera->running->output);
    }
    return bytes;
}

std::optional<CameraTiming> segment_timing(const CameraTrack* camera, Instant video_start,
                                           audio_in::PauseList& pauses) {
    if (!camera || camera->segments.empty() || !camera->setup.camera) return std::nullopt;
    // Unlike timeline_ms, this keeps the sign: a camera whose first frame came 200 ms before the
    // video's gets an offset of -200.
    const auto place = [&](Instant at) {
        const auto paused =
                std::chrono::duration_cast<std::chrono::milliseconds>(paused_within(pauses, video_start, at));
        return ms_between(at, video_start) - paused.count();
    };
    CameraTiming timing;
    timing.offset_ms = place(camera->segments.front().first_frame);
    // Segment positions count from the camera's own first frame: with an offset of -200, a segment
    // placed at 5000 begins at 5200.
    for (const auto& s : camera->segments) {
        timing.segments.push_back({s.video_ms, camera_segment_path(camera->base, s.n),
                                   std::max<std::int64_t>(0, place(s.first_frame) - timing.offset_ms), s.n});
    }
    timing.device = camera->setup.camera->name;
    timing.width = camera->setup.camera->mode.width;
    timing.height = camera->setup.camera->mode.height;
    return timing;
}

std::vector<std::int16_t> wav_i16(std::span<const float> samples) {
    std::vector<std::int16_t> out;
    out.reserve(samples.size());
    for (const float sample : samples) {
        // NaN is replaced first, because clamp would let it through and converting it to an
        // integer is undefined.
        const double clamped = std::isnan(sample) ? 0.0 : std::clamp(static_cast<double>(sample), -1.0, 1.0);
        // The conversion cuts off the fraction: 0.5 becomes 16383.
        out.push_back(static_cast<std::int16_t>(std::clamp(clamped * 32767.0, -32768.0, 32767.0)));
    }
    return out;
}

std::optional<CaptureTarget> segment_target(const calls::CaptureTarget& target) {
    using Kind = calls::CaptureTarget::Kind;
    switch (target.kind) {
        case Kind::Screen:
            return MonitorTarget{target.monitor};
        case Kind::Window:
            return WindowTarget{target.window};
        case Kind::Region:
            // Negative sizes become 0 before the cast; -1 would otherwise wrap to 4294967295.
            return RegionTarget{target.region.x, target.region.y,
                                static_cast<std::uint32_t>(std::max(target.region.w, 0)),
                                static_cast<std::uint32_t>(std::max(target.region.h, 0))};
        case Kind::Audio:
            break;
    }
    return std::nullopt;
}

}  // namespace screenrec
