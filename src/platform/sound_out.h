#pragma once
// Sound to the default output: PulseAudio (also PipeWire's pulse server) on Linux.
#include <cstdint>
#include <span>
#include <string>

#include "lib/result.h"

namespace platform {

// Plays mono samples (-1..1) at `rate` on the default output and returns once
// they have been played; `name` labels the stream in the sound server.
lib::Status play_mono(std::span<const float> samples, std::uint32_t rate, const std::string& name);

}  // namespace platform
