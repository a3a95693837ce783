#pragma once
// Ending the segments of a recording's video and camera: in the background
// while the recording goes on, waiting at its end.
#include <memory>
#include <optional>
#include <vector>

#include "screenrec/video_state.h"

namespace screenrec {

// Ends the running segment at `stop` and records its length and bytes;
// `wait` false quits it on a "vl-screen-video-stop" thread of its own.
// Nothing changes when no process runs.
void stop_video(VideoState& state, Instant stop, bool wait);
// Waits for a pending segment start and turns it into zero or one event.
std::vector<VideoEvent> settle_video_start(VideoState& state);
// Takes the lengths of the segments quit in the background: of those done,
// or (`wait`) of all once they are.
void collect_video_stops(VideoState& state, bool wait);

// Ends the running camera segment, never earlier than 300 ms after `stop`;
// `wait` false does it on a "vl-camera-stop" thread.
void stop_camera_ffmpeg(CameraTrack& track, Instant stop, bool wait);

// A pause: the start settled (its events returned), the video segment and the
// camera segment stopped in the background.
std::vector<VideoEvent> pause_video(VideoState& state, Instant at);

struct VideoEnd {
    std::vector<VideoSegment> segments;
    std::optional<CameraTiming> camera;
    std::uint64_t bytes = 0;
    // On the video time line: where the picture of a last segment that ran to
    // the stop really ends, when its capture fell behind and ended short.
    std::optional<std::int64_t> picture_end_ms;
};
// A start under way toward a place that is gone: it ends on a thread of its
// own, its process quit and its file removed.
void drop_pending_start(VideoState& state);

// A segment whose start is still under way at the recording's stop: one that
// filmed before `stop` is the recording's as if its start had been seen in
// time (short of CPU a capture's start can outlast a short recording), one
// that did not is ended and its file removed. The events of a segment taken.
std::vector<VideoEvent> settle_start_at_stop(VideoState& state, Instant stop);

// The end of a recording: every capture stopped in its order (video and
// camera in parallel, the cursor trail after the last video process, the
// 48 kHz captures last) at `stop`, or now, or the start of a pause still
// open, whichever is earliest; a last segment whose file ends short is cut to
// it. Nothing when no frame ever came: every work file is gone then.
std::optional<VideoEnd> end_video(VideoState& state, std::optional<Instant> stop = std::nullopt);

}  // namespace screenrec

namespace screenrec::camera {

// Discards the track: its processes end and every camera work file goes, on a
// detached "vl-camera-drop" thread.
void stop(std::unique_ptr<CameraTrack> track);
// Closes the track at the end of a recording and returns its timing; late and
// empty segments are removed.
std::optional<CameraTiming> end_track(CameraTrack& track, Instant stop, std::optional<Instant> video_start,
                                      audio_in::PauseList& pauses);

}  // namespace screenrec::camera
