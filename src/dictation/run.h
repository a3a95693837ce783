#pragma once
// Starting and stopping dictation runs.
#include <chrono>
#include <optional>
#include <string>

#include "dictation/dictation.h"
#include "lib/result.h"

namespace dictation {

// Opens the microphone (at most 4 s) and starts the run's session thread for
// the handle `run` that the caller reserved in the slot (the slot's lock is not
// held meanwhile). Error: one sentence; nothing keeps running then.
lib::Status start(Dictation& dictation, bool in_app, const ActiveRun& run);

// Reserves the slot for a new run, dropping a finished one; nothing when a
// run is starting or running there.
std::optional<ActiveRun> reserve(Dictation& dictation, bool latched);
// After the start: the reserved handle stays (success) or goes (failure),
// unless a stop took it out meanwhile. `opened` is when the microphone opened,
// on the clock the releases are measured with.
void settle(Dictation& dictation, const ActiveRun& run, bool started, std::chrono::steady_clock::time_point opened);

// The page command: null, or an error text.
lib::Status start_in_app(Dictation& dictation);

}  // namespace dictation
