#pragma once
// The loop every capture thread runs: open the stream, report the opening,
// then cut the sound into 512-frame blocks for a sink until told to stop,
// keeping the blocks in step with the wall clock.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio_in/source.h"
#include "lib/result.h"

namespace audio_in {

inline constexpr std::size_t kBlockFrames = 512;
// How long a program's capture waits for the program's first sound before it
// takes the whole computer's: a page or a call program that plays a few
// seconds into a recording is still heard alone.
inline constexpr std::chrono::seconds kProgramSoundBound{10};

// Takes one block of 512 frames (interleaved, each sample within -1..1); the
// buffer is reused after the call. Released on the capture thread once the
// loop ends: that release is the sink's end-of-capture signal.
using ChunkSink = std::function<void(std::span<const float> block)>;

// Told, once each time, that the device went away and nothing stands in for
// it (the track is silence until a device comes; `server` when the whole
// sound server went), and that it is open again.
struct DeviceWatch {
    std::function<void(bool server)> lost;
    std::function<void()> back;
};

using OpenedReport = std::promise<lib::Result<std::chrono::steady_clock::time_point>>;

struct CaptureRequest {
    OpenedReport opened;
    std::optional<std::string> named_device;
    Source source;
    CaptureFormat format;
    std::shared_ptr<std::atomic<bool>> stop;
    ChunkSink sink;
    DeviceWatch watch;
    // Raised once a Program capture whose program played nothing within
    // kProgramSoundBound (or ended first) records the whole computer's sound
    // instead; `named_device` is then that output.
    std::shared_ptr<std::atomic<bool>> whole_computer;
    // Opening the stream gives up here, so a start's wait is a real bound.
    std::chrono::steady_clock::time_point open_deadline;
};

// Success when stopped by the flag; an error when the stream did not open.
lib::Status capture_loop(CaptureRequest& request);

// The thread body: runs the loop, then releases the request (sink last).
lib::Status capture_thread_main(CaptureRequest request);

}  // namespace audio_in
