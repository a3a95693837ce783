#pragma once
// Problems during a recording that do not end it: kept as the recording's
// note and shown to the user through "call:warning".
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace calls {

struct Warning {
    std::string kind;
    std::string text;
};

struct NoteSlot {
    std::mutex lock;
    std::optional<Warning> note;
};

// Replaces the note (when a slot is given) and broadcasts the warning.
void emit_warning(NoteSlot* note_slot, std::string_view kind, std::string_view text);

}  // namespace calls
