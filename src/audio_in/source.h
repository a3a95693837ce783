#pragma once
// What a capture records and in which form.
#include <cstdint>
#include <optional>
#include <string>

namespace audio_in {

enum class SourceKind : std::uint32_t { Mic = 0, System = 1, Program = 2 };

struct Source {
    SourceKind kind = SourceKind::Mic;
    std::uint32_t pid = 0;  // Program only
};

// "микрофон", "система" or "программа": thread names and most messages.
const char* source_name(const Source& source);
// "микрофон" for the microphone, "система" for the rest: device messages.
const char* device_side_name(const Source& source);

struct CaptureFormat {
    std::uint32_t rate = 16000;
    std::uint16_t channels = 1;
    // Paced to the wall clock, trimmed when the device runs fast.
    bool realtime = false;
    // A track that must line up with others: its first sound is held until
    // the server's timing of the stream settles, then placed by when it was
    // captured (the sink hears nothing for up to the settling bound).
    bool placed = false;
};

// The microphone chosen in the settings ("audio.mic_device_id", trimmed);
// nothing means the system's default.
std::optional<std::string> mic_device_id();

}  // namespace audio_in
