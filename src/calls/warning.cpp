/*
 * Keeps a warning as the recording's note, then emits it and updates the call window once the
 * note's lock is released.
 */
#include "calls/warning.h"

#include "calls/call_window.h"
#include "events/events.h"

namespace calls {

void emit_warning(NoteSlot* note_slot, std::string_view kind, std::string_view text) {
    if (note_slot) {
        std::lock_guard lock(note_slot->lock);
        note_slot->value = RecordingNote{std::string(kind), std::string(text)};
    }
    events::emit("call:warning", {{"kind", std::string(kind)}, {"text", std::string(text)}});
    // Without an installed app the window step is skipped.
    if (auto* app = lib::installed_app()) update_call_window(*app, CallWindowLayout::Warning);
}

}  // namespace calls
