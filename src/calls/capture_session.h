#pragma once
// The body of every recording: both sides into their 16 kHz work tracks
// until the stop, then the recording file mixed from them.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "calls/call_voices.h"
#include "calls/manifest.h"
#include "calls/recording_job.h"
#include "diar/call_cluster.h"

namespace calls {

// The key of a call's entry whose microphone still needs its noise pass: the
// session's end, or a kill during the finish, left it to the next start.
inline constexpr const char* kNoisePassLeft = "noise_pass_left";
// The key of a call's entry whose finish began after its stop: a kill from
// then on cuts a call that was stopped, not one cut short.
inline constexpr const char* kFinishBegun = "finish_begun";

struct CaptureOutcome {
    std::vector<LivePhrase> phrases;
    std::vector<diar::PhraseVoice> voices;
    float duration = 0.0f;  // seconds of the mixed recording file
    // Set when the recording failed.
    std::optional<std::string> error;
    // The failure came after the work tracks held sound (a write, header or
    // mix failure): the call is kept and recovery remixes it from the tracks.
    bool tracks_kept = false;
    // Stopped by a session's end: the tracks are closed, not mixed; the
    // next start's recovery mixes and transcribes them.
    bool left_for_next_start = false;
    // Phrases the live recognition lost after its retry.
    std::size_t lost_phrases = 0;
    // The picture part, for the final mixing; nothing for sound only or when
    // no frame was ever recorded.
    std::optional<RecordingManifest> video;
};

// Runs on the recording thread until the stop flag rises; stops the
// microphone source itself at the stop instant.
CaptureOutcome capture_loop(RecordingJob& job);

// The gain of a "mixer.*" percentage: not finite → 100, clamped to 0..200, ÷ 100.
float mixer_gain(double percent);

}  // namespace calls
