#pragma once
// Sound to the default output: PulseAudio (also PipeWire's pulse server) on Linux.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "lib/result.h"

namespace platform {

// Plays mono samples (-1..1) at `rate` on the default output and returns once
// they have been played; `name` labels the stream in the sound server.
lib::Status play_mono(std::span<const float> samples, std::uint32_t rate, const std::string& name);

// A stream to the default output fed as its sound is made: interleaved
// samples (-1..1). Dropping it closes the output at once, unplayed sound
// with it.
class SoundStream {
public:
    virtual ~SoundStream() = default;
    // Blocks while the server's buffer is full; an error once the server went away.
    virtual lib::Status write(std::span<const float> samples) = 0;
    // Drops what was written and not yet played.
    virtual lib::Status flush() = 0;
    // How long from now until the last sample written is heard; nothing
    // until the server has told the stream's timing.
    virtual std::optional<std::chrono::microseconds> latency() = 0;
};

// The server keeps about `buffer` of sound ahead: what a flush drops and a
// write waits for.
lib::Result<std::unique_ptr<SoundStream>> open_sound_stream(std::uint32_t rate, std::uint8_t channels,
                                                            const std::string& name, std::chrono::milliseconds buffer);

}  // namespace platform
