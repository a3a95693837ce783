#pragma once
// Opening one capture stream with the program's choice of device: the one a
// caller names, else the chosen microphone, else the server's default.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "audio_in/source.h"
#include "lib/result.h"
#include "platform/sound_in.h"

namespace audio_in {

// How long a start waits for its stream, in seconds.
inline constexpr int kOpenLimitSec = 4;

using Stream = std::unique_ptr<platform::SoundIn>;

struct OpenBounds {
    std::chrono::steady_clock::time_point deadline;
    const std::atomic<bool>* cancel = nullptr;
    // A capture's retries, once a second while its device is gone, do not
    // log each device they pass over.
    bool quiet = false;
};

// The named device is ignored for Program; a microphone is never an output's
// monitor. Error: one Russian text.
lib::Result<Stream> open_stream(const Source& source, const CaptureFormat& format,
                                const std::optional<std::string>& named_device, const OpenBounds& bounds);

// "{} не открылся за 4 с" with the source's name.
std::string open_timeout_text(const Source& source);

}  // namespace audio_in
