#pragma once
// Sound from the sound server (PulseAudio, also PipeWire's pulse server):
// a microphone, the mix of an output (its monitor), or what one program and
// its child processes play (one monitor stream per playback stream of theirs,
// mixed here). Samples arrive as 32-bit floats at the asked rate and channel
// count; the server converts.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"

namespace platform {

enum class SoundInKind { Mic, System, Program };

struct SoundInRequest {
    SoundInKind kind = SoundInKind::Mic;
    // Source name for Mic, output (sink) name for System; none = the server's
    // default. Ignored for Program.
    std::optional<std::string> device;
    std::uint32_t pid = 0;  // Program only
    std::uint32_t rate = 16000;
    std::uint16_t channels = 1;
    // Connecting and opening give up at this instant, or when `cancel` rises.
    std::chrono::steady_clock::time_point deadline;
    const std::atomic<bool>* cancel = nullptr;
};

// Why an open did not succeed.
enum class SoundInFailure { NoServer, NoDevice, NoSound, TimedOut, Other };

struct SoundInError {
    SoundInFailure kind = SoundInFailure::Other;
    std::string text;
};

// What one `take` appended.
struct SoundInTake {
    std::size_t frames = 0;
    // When the first of those frames was captured, by the server's timing of
    // the stream (not when it reached us); nothing while the server has not
    // reported that timing, or when no frame came.
    std::optional<std::chrono::steady_clock::time_point> first_at;
    // How many timing reports of the server that date rests on: dates of one
    // count are one report carried forward, and agree by construction.
    std::uint64_t timing_reports = 0;
};

class SoundIn {
public:
    virtual ~SoundIn() = default;
    // What was opened: the source's name ("<output>.monitor" for System),
    // or "pid:<n>" for Program.
    virtual const std::string& device_id() const = 0;
    // Human name of the device ("?" when unknown).
    virtual const std::string& description() const = 0;
    // Waits at most `limit` for sound, then appends every whole frame that
    // came (holes in the server's data as zeros). Error: the stream ended
    // (its device went away, the server left).
    virtual lib::Result<SoundInTake> take(std::vector<float>& out, std::chrono::milliseconds limit) = 0;
    // The server's current default for this kind, as `device_id` would read
    // after opening it; nothing when unknown. Kept current by server events.
    virtual std::optional<std::string> default_device() const = 0;
    // Program: whether a stream of the program or its children has played
    // into this capture since it opened (a program may open its sound only
    // later); true for the other kinds.
    virtual bool program_heard() const { return true; }
    // The stream ended because the sound server itself went (or dropped us).
    virtual bool server_gone() const { return false; }
};

lib::Result<std::unique_ptr<SoundIn>, SoundInError> open_sound_in(const SoundInRequest& request);

// Whether a process `pid` is still there (not ended, not a zombie).
bool process_alive(std::uint32_t pid);

// The parent of process `pid` (from /proc); nothing once it has gone.
std::optional<std::uint32_t> parent_process(std::uint32_t pid);

// Whether `pid` is `ancestor` or one of its descendants (parent chain in /proc).
bool is_same_or_descendant(std::uint32_t pid, std::uint32_t ancestor);

}  // namespace platform
