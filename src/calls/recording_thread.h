#pragma once
// The thread of one recording: capture until the stop, then the finish —
// discard a too-short one, or keep it with its voice record and transcript —
// and the release of the recording state.
#include "calls/capture_session.h"
#include "calls/recording_job.h"

namespace calls {

// The shortest recording kept, in seconds.
float minimum_length(bool is_call, bool has_video);
// The length weighed against it: the sound's, or with a video part the
// longer of the sound and the recorded video.
float kept_length(const CaptureOutcome& outcome);

// Whole minutes of `seconds`, half away from zero; 0 for negative or NaN.
std::uint64_t whole_minutes(float seconds);
// Whole seconds, by the same rule.
std::uint64_t whole_seconds(float seconds);

void recording_thread_main(RecordingJob job);

}  // namespace calls
