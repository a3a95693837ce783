#pragma once
// The program's three sound cues, carried inside it as WAV clips (16-bit mono
// PCM, 44.1 kHz) and played from memory.
#include <cstdint>
#include <span>
#include <string_view>

namespace sounds {

enum class Cue { Start = 0, Stop = 1, Done = 2 };

// The cue a page asks for by name: "start", "done", anything else the stop cue.
Cue cue_named(std::string_view name);

// The stored WAV file of a cue, header included.
std::span<const std::uint8_t> cue_wav(Cue cue);

// Starts the cue on a thread of its own and returns at once; a cue that
// cannot be played is logged at WARN and nothing else happens.
void play(Cue cue);

}  // namespace sounds
