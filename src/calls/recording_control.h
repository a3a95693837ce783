#pragma once
// Starting, pausing and stopping a call recording, as the tray, the hot keys
// and the exit see it. The recording engine fills in the recording itself.
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "calls/calls.h"
#include "lib/app.h"
#include "lib/result.h"

namespace calls {

// Takes the active recording out of its slot and returns the tray to its idle
// state; true when there was a recording.
bool stop_call_recording(Calls& calls, lib::App& app);

// A session's end: the entry of the recording still being captured or
// finished says so, for the next start to tell it as closed, not broken.
void note_session_end(Calls& calls);

// `options` absent: the settings decide.
lib::Status start_call_recording(Calls& calls, lib::App& app, const std::string& display_name,
                                 const std::string& executable, const CaptureTarget& target, bool is_call,
                                 const std::optional<nlohmann::json>& options);

// The running recording is paused (its last pause interval is open).
bool recording_paused(Calls& calls);

// Pauses or resumes the running recording; "Запись не идёт." without one.
lib::Status set_paused(Calls& calls, lib::App& app, bool paused);

}  // namespace calls
