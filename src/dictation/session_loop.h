#pragma once
// One dictation run from the open microphone to the delivered text: level
// events, phrases recognised live, the final text, its insertion and history.
#include <atomic>
#include <optional>
#include <string>

#include "audio_in/dictation_feed.h"
#include "dictation/run_settings.h"
#include "dictation/target.h"
#include "live_asr/live_engine.h"

namespace dictation {

// Returns the final text (possibly empty); failures are logged and reported
// in "dictation:state", never returned.
std::string session_loop(live_asr::LiveAsr& live, audio_in::DictationChannel& samples, const std::atomic<bool>& stop,
                         const RunSettings& settings, const std::optional<TargetWindow>& target);

}  // namespace dictation
