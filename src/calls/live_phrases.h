#pragma once
// A call's phrases recognised while it records: each one stored, shown in the
// pill ("call:line") and queued to the call's voice thread; the progress the
// pill shows ("call:state").
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "calls/call_voices.h"
#include "live_asr/live_engine.h"

namespace calls {

// The text of one phrase recognised with one retry, normalised as a call's
// lines are: empty when nothing was said, nothing when both tries failed.
// A failure is logged as of a call or of a screen recording.
std::optional<std::string> recognise_phrase_text(live_asr::LiveAsr& live, const std::vector<float>& samples,
                                                 const std::function<void()>& wait_step, bool is_call);

// Recognises one phrase of `side` ("me" or "them") with one retry. `position`
// is the side's sample count after the phrase's last block; `wait_step` runs
// every 50 ms of the wait. False when the phrase was lost to recognition
// errors (an empty text is not a loss).
bool live_transcribe_phrase(live_asr::LiveAsr& live, std::vector<LivePhrase>& phrases, CallVoiceThread* voices,
                            const std::string& side, std::vector<float> samples, std::uint64_t position,
                            const std::function<void()>& wait_step, bool is_call);

void emit_call_state(std::uint64_t elapsed_sec, const std::vector<LivePhrase>& phrases, std::uint32_t voices,
                     std::uint64_t video_bytes);

}  // namespace calls
