#pragma once
// Asking the live engine for one recognition and waiting for it within a limit.
#include <chrono>
#include <functional>
#include <vector>

#include "live_asr/live_engine.h"

namespace live_asr {

// Empty audio answers an empty list without asking. Errors: "поток
// распознавания не отвечает" (not queued), "поток распознавания оборвался"
// (dropped without an answer), "распознавание не уложилось в N с" (the
// limit passed; the engine still works on it and its answer is discarded),
// or the engine's own text.
Answer recognize_timed(LiveAsr& live, std::vector<float> audio, std::chrono::seconds limit);

// The same with repeated waits of `step`, running `wait_step` after each
// empty one that is still within the limit.
Answer recognize_polling(LiveAsr& live, std::vector<float> audio, std::chrono::seconds limit,
                         std::chrono::milliseconds step, const std::function<void()>& wait_step);

}  // namespace live_asr

namespace asr_worker {

inline constexpr std::chrono::seconds kPhraseLimit{60};

// A call's live phrase: 60 s from the send, waits of 50 ms with the
// recording's wait step between them.
live_asr::Answer recognize_with_timeout(live_asr::LiveAsr& live, std::vector<float> audio,
                                        const std::function<void()>& wait_step);

}  // namespace asr_worker
