#pragma once
// The microphones the sound server offers: its sources without the monitors
// of its outputs, and which one is its default.
#include <string>
#include <vector>

#include "lib/result.h"

namespace platform {

struct SoundSource {
    std::string id;    // the source's name
    std::string name;  // its description; empty when it has none
    bool is_default = false;
};

// In the server's order. Error: no server answered within 4 s.
lib::Result<std::vector<SoundSource>> list_microphone_sources();

// The server's own name and version ("PulseAudio (on PipeWire 0.3.65) 15.0.0"
// on PipeWire's pulse server). Error: no server answered within 4 s.
lib::Result<std::string> sound_server_name();

}  // namespace platform
