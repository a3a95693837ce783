#pragma once
// Sync commands whose bodies touch many files (removing a model, rewriting
// transcripts, replacing the settings) must not hold up the windows: the body
// runs on the blocking pool and the call is answered from there with the same
// result it would have had on the main thread.
#include <functional>

#include <nlohmann/json.hpp>

#include "commands/call.h"
#include "lib/result.h"

namespace commands {

// Answers the call with the body's value (or its sentence) once the body has
// run through offload::run; a crash of the body gives the generic error text.
void answer_off_main(CommandCall&& call, std::function<lib::Result<nlohmann::json>()> body);

// Runs the body, which answers the call, through offload::run_in_turn: after
// every call handed there before it, so the history's commands keep the
// order in which the pages sent them, off the window's thread. A crash of
// the body gives the generic error text.
void answer_in_turn(CommandCall&& call, std::function<void(CommandCall&)> body);

}  // namespace commands
