#pragma once
// Problems during a recording that do not end it: kept as the recording's
// note and shown to the user through "call:warning".
#include <optional>
#include <string_view>

#include "calls/calls.h"

namespace calls {

// The running recording's note cell.
using NoteSlot = Guarded<std::optional<RecordingNote>>;

// Replaces the note (when a slot is given) and broadcasts the warning.
void emit_warning(NoteSlot* note_slot, std::string_view kind, std::string_view text);

}  // namespace calls
