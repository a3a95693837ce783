#pragma once
// "dictation:state": where a run stands, for the orb and the pages.
#include <optional>
#include <string>

#include "dictation/target.h"

namespace dictation {

enum class Phase { Listening = 0, Thinking = 1, Done = 2, Failed = 3 };

const char* phase_name(Phase phase);

// Broadcasts the state; a failed broadcast is ignored.
void emit_state(Phase phase, const std::string& text, const std::string& interim, const std::string& note,
                const std::optional<TargetWindow>& target);

}  // namespace dictation
