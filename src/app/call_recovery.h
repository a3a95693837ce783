#pragma once
// The start's recovery of recordings a crash or a session's end left
// unfinished: the recording engine salvages their sound and clips, then each
// call is told in the history as it ended and gets its text.
#include <vector>

#include <nlohmann/json.hpp>

#include "calls/recovery.h"
#include "lib/app.h"

namespace app {

// The body of the thread "vl-recover".
void recover_unfinished_recordings(lib::App& app, std::vector<nlohmann::json> in_progress,
                                   std::vector<nlohmann::json> video_pending);

// One salvaged call: its entry marked as it ended and recorded as the last
// recording; one long enough (and not on the first run) transcribed as a
// finished call is, from the phrases its voice record holds (their sides,
// their voices), or, when live recognition left no text, queued as a file.
void join_salvaged_call(lib::App& app, const recovery::SalvagedCall& call, bool first_run);

}  // namespace app
