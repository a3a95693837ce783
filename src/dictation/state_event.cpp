/*
 * Broadcasts a run's phase, texts, note and target name as one event, and keeps failures away from
 * the caller.
 */
#include "dictation/state_event.h"

#include "events/events.h"

namespace dictation {

const char* phase_name(Phase phase) {
    switch (phase) {
        case Phase::Listening:
            return "listening";
        case Phase::Thinking:
            return "thinking";
        case Phase::Done:
            return "done";
        case Phase::Failed:
            return "failed";
    }
    // Reached only by a value outside the enum.
    return "listening";
}

void emit_state(Phase phase, const std::string& text, const std::string& interim, const std::string& note,
                const std::optional<TargetWindow>& target) {
    // Covers building the payload as well as sending it. Without a target, "app" is an empty
    // string.
    try {
        events::emit("dictation:state", {{"phase", phase_name(phase)},
                                         {"text", text},
                                         {"interim", interim},
                                         {"note", note},
                                         {"app", target ? inject::app_display_name(target->exe_path) : ""}});
    } catch (...) {
        // The run goes on whether or not a page heard it.
    }
}

}  // namespace dictation
