#include "calls/warning.h"

#include "events/events.h"

namespace calls {

void emit_warning(NoteSlot* note_slot, std::string_view kind, std::string_view text) {
    if (note_slot) {
        std::lock_guard lock(note_slot->lock);
        note_slot->value = RecordingNote{std::string(kind), std::string(text)};
    }
    events::emit("call:warning", {{"kind", std::string(kind)}, {"text", std::string(text)}});
}

}  // namespace calls
