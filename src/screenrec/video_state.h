#pragma once
// The video of a recording as a chain of segments: one capture process per
// segment, their place on the recording's video time line, and the events
// that tell the supervisor what happened to them.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio_in/capture.h"
#include "calls/calls.h"
#include "screenrec/camera/track.h"
#include "screenrec/capture_process.h"
#include "screenrec/cursor_trail.h"
#include "screenrec/low_disk.h"
#include "screenrec/start_thread.h"
#include "audio_in/track_file.h"

namespace screenrec {

struct VideoSegment {
    std::optional<std::int64_t> video_ms;  // set when its process is stopped
    std::filesystem::path path;
    std::int64_t at_ms = 0;  // where it begins on the video time line
    std::uint32_t n = 0;
};

namespace video_event {
struct Started {
    std::optional<std::int64_t> mic_lead_ms, sys_lead_ms;
};
struct SegmentStarted {};
struct Failed {
    std::string text;
};
struct ResumeFailed {
    std::string text;
};
struct Lost {
    std::string text;
};
struct WindowClosed {};
struct CameraFailed {
    std::string text;
    bool had_recorded = false;
};
struct LowDisk {
    double minutes = 0;
    Volume volume = Volume::Recordings;
};
struct DiskFull {
    Volume volume = Volume::Recordings;
};
}  // namespace video_event

using VideoEvent = std::variant<video_event::Started, video_event::SegmentStarted, video_event::Failed,
                                video_event::ResumeFailed, video_event::Lost, video_event::WindowClosed,
                                video_event::CameraFailed, video_event::LowDisk, video_event::DiskFull>;

// A 48 kHz capture writing one track file; stopping it joins its thread and
// finishes the file.
struct AudioCapture {
    audio_in::Capture capture;
    void stop() { (void)capture.stop(); }
};

// Owned by the capture loop from the start of a recording with video to its
// end. Letting go of it stops the 48 kHz captures, ends a running process,
// blanks the cursor trail and releases the camera track; start and stop
// threads are left to finish alone.
// A segment quitting on its own thread while the recording goes on.
struct BackgroundStop {
    std::thread thread;
    std::uint32_t n = 0;  // its segment
    // Set by the thread once the process has quit: the picture its file holds.
    std::shared_ptr<std::optional<std::int64_t>> written;
    std::shared_ptr<std::atomic<bool>> done;
};

struct VideoState {
    VideoState(CaptureTarget target, const QualityPreset& preset, std::filesystem::path base,
               std::shared_ptr<audio_in::PauseList> pauses);
    ~VideoState();
    VideoState(const VideoState&) = delete;
    VideoState& operator=(const VideoState&) = delete;

    std::optional<std::int64_t> mic_lead_ms, sys_lead_ms;
    std::optional<CaptureProcess> running;
    std::unique_ptr<CameraTrack> camera;
    CaptureTarget target;
    const QualityPreset* preset;
    std::filesystem::path base;
    std::vector<VideoSegment> segments;
    std::optional<std::string> forced_encoder;  // the first segment's, kept by the later ones
    std::optional<AudioCapture> mic, sys;
    std::optional<Instant> segment_first_frame;
    std::optional<Instant> video_start;  // the recording's first frame; never changed once set
    std::shared_ptr<audio_in::PauseList> pauses;
    std::optional<StartThread<CaptureProcess>> pending_start;
    std::vector<BackgroundStop> stops;  // segments quitting in the background, oldest first
    std::uint64_t finished_bytes = 0;
    std::unique_ptr<CursorTrail> cursor;
    std::uint32_t n = 1;
    std::uint32_t restarts = 0;
    bool low_disk_raised = false;
    bool window_iconified = false;  // its capture ended while iconified: a new segment waits for it
    bool frame_waits = false;       // the region moved off a gone monitor; its frame shows once it is filmed
    // The recorded window closed: the recording ends where its picture does.
    bool ends_with_picture = false;
};

// Whole milliseconds of a − b, truncated toward zero, signed.
std::int64_t ms_between(Instant a, Instant b);
// Paused time inside [from, to]; an open pause ends at `to`.
std::chrono::nanoseconds paused_within(audio_in::PauseList& pauses, Instant from, Instant to);
// Some pause holds the instant: start ≤ t and (open or t < end).
bool paused_at(audio_in::PauseList& pauses, Instant t);
// The last pause is still open.
bool paused_now(audio_in::PauseList& pauses);
// Milliseconds on the video time line from `start` to `at`, pauses left out.
std::int64_t timeline_ms(audio_in::PauseList& pauses, Instant start, Instant at);

// The segment after the last listed or started one.
std::uint32_t next_segment_number(const VideoState& state);
// Makes n current and starts its capture on a "vl-screen-video" thread.
void start_video_segment(VideoState& state, std::uint32_t n);
// The first frame of the current segment: lists it, installs its process, and
// opens the cursor trail with the recording's first frame.
VideoEvent video_segment_started(VideoState& state, CaptureProcess process);
// A start that failed: before any frame the whole video goes (and its work
// files), later only the failed segment's file.
VideoEvent video_start_failed(VideoState& state, const std::string& text);

// "video_segments": [{"n", "at_ms", "video_ms"}…]
nlohmann::json segments_json(const std::vector<VideoSegment>& segments);
// Bytes of video and camera written so far.
std::uint64_t recorded_bytes(const VideoState& state);
// The camera's segments on the video time line; nothing without any.
std::optional<CameraTiming> segment_timing(const CameraTrack* camera, Instant video_start, audio_in::PauseList& pauses);

// The 16-bit WAV samples of float samples, −1.0 as −32767, NaN as 0.
std::vector<std::int16_t> wav_i16(std::span<const float> samples);

// The capture target of a recording with video; nothing for sound only.
std::optional<CaptureTarget> segment_target(const calls::CaptureTarget& target);

}  // namespace screenrec
