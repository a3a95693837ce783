#pragma once
// Capture threads: the start protocol every starter follows, the handle that
// stops a thread, and the producers of a call recording's chunk channel.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_in/capture_loop.h"
#include "audio_in/source.h"
#include "lib/channel.h"
#include "lib/result.h"

namespace audio_in {

// What a capture thread leaves for its joiner; no result means it crashed.
struct ThreadOutcome {
    std::optional<lib::Status> result;
};

class Capture {
public:
    Capture() = default;
    Capture(Source source, std::chrono::steady_clock::time_point opened_at, std::shared_ptr<std::atomic<bool>> stop,
            std::thread thread, std::shared_ptr<ThreadOutcome> outcome,
            std::shared_ptr<std::atomic<bool>> whole_computer = nullptr);
    Capture(Capture&&) noexcept = default;
    Capture& operator=(Capture&& other) noexcept;
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    // Stops the thread and waits for it, whatever it returns.
    ~Capture();

    explicit operator bool() const { return thread_.joinable(); }
    const Source& source() const { return source_; }
    std::chrono::steady_clock::time_point opened_at() const { return opened_at_; }
    // A Program capture whose program never played records the whole
    // computer's sound since (see kProgramSoundBound).
    bool took_whole_computer() const { return whole_computer_ && whole_computer_->load(); }

    // Raises the stop flag, waits for the thread and returns its result
    // ("поток захвата (…) упал" for a crash). The handle is empty afterwards.
    lib::Status stop();

private:
    Source source_;
    std::chrono::steady_clock::time_point opened_at_{};
    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread thread_;
    std::shared_ptr<ThreadOutcome> outcome_;
    std::shared_ptr<std::atomic<bool>> whole_computer_;
};

// Starts a thread "vl-capture-<source name>" and waits at most 4 s for its
// stream to open. For Program, `device` is the output whose sound stands in
// for a program that never plays. Error: the stream's own text, "<source> не открылся за 4 с",
// or the system's text when no thread can be made. `watch` is told on the
// capture thread each time its device went away and no other could be
// opened, and when one opened again.
lib::Result<Capture> start_capture(const Source& source, const CaptureFormat& format,
                                   const std::optional<std::string>& device, ChunkSink sink, DeviceWatch watch = {});

// One message of a call recording's chunk channel.
struct AudioChunk {
    std::vector<float> samples;
    std::uint8_t track = 0;  // 0 the computer's side, 1 the microphone
    std::chrono::steady_clock::time_point at;
};

using ChunkChannel = lib::Channel<AudioChunk>;

// The sink that sends every block on the channel as a chunk of `track`; a
// closed channel drops the chunk and the capture goes on.
ChunkSink recording_sink(std::shared_ptr<ChunkChannel> channel, std::uint8_t track);

// The other side of a call at 16 kHz mono: System or Program (the call
// program's output as device, for Program the one it falls back to), as track 0.
lib::Result<Capture> spawn_capture(std::shared_ptr<ChunkChannel> channel, const std::optional<std::string>& device,
                                   const Source& source, DeviceWatch watch = {});

// Feeds zeros as track 1 at 16000 samples a second from `started` until the
// flag rises or the channel closes.
void silent_mic_loop(std::shared_ptr<ChunkChannel> channel, std::chrono::steady_clock::time_point started,
                     std::shared_ptr<std::atomic<bool>> stop);

}  // namespace audio_in
