#pragma once
// The 48 kHz work tracks of a recording with video: raw 16-bit little-endian
// PCM beside the video, with the recording's pauses cut out by sample
// position, and the 16 kHz mono blocks the same sound gives a live listener.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/clock.h"
#include "lib/guarded.h"
#include "lib/result.h"

namespace audio_in {

inline constexpr std::uint32_t kTrackRate = 48000;

// A pause of the recording; the recording engine keeps their list.
struct PauseInterval {
    std::chrono::steady_clock::time_point start;
    std::optional<std::chrono::steady_clock::time_point> end;  // none: the current pause
};
using Pause = PauseInterval;
using PauseList = lib::Guarded<std::vector<PauseInterval>>;

// The instant a track's first frame stands for; set once, when its capture opens.
class TrackStart {
public:
    void set_once(std::chrono::steady_clock::time_point at);
    std::optional<std::chrono::steady_clock::time_point> get() const;

private:
    std::atomic<bool> set_{false};
    std::atomic<std::chrono::steady_clock::time_point::rep> at_{0};
    std::mutex setting_;
};

// One track file. Releasing it writes out its buffer (errors ignored) and
// closes the file.
class TrackWriter {
public:
    ~TrackWriter();
    TrackWriter(const TrackWriter&) = delete;
    TrackWriter& operator=(const TrackWriter&) = delete;

    // Appends interleaved samples; after a write error it logs once and
    // ignores everything that follows.
    void write(std::span<const float> samples);
    std::uint16_t channels() const { return channels_; }

private:
    friend lib::Result<std::unique_ptr<TrackWriter>> create_track_file(const std::filesystem::path&, std::string,
                                                                       std::uint16_t, std::shared_ptr<PauseList>,
                                                                       std::shared_ptr<TrackStart>, lib::Clock&);
    TrackWriter(int fd, std::string label, std::uint16_t channels, std::shared_ptr<PauseList> pauses,
                std::shared_ptr<TrackStart> start, lib::Clock& clock);
    lib::Status write_out();
    void fail(const std::string& error);

    int fd_;
    std::string label_;
    std::uint16_t channels_;
    std::shared_ptr<PauseList> pauses_;
    std::shared_ptr<TrackStart> start_;
    lib::Clock& clock_;
    std::chrono::steady_clock::time_point last_flush_;
    std::vector<char> buffer_;
    std::uint64_t frames_ = 0;
    bool failed_ = false;
};

// Creates (or truncates) the track file. Error: "не создать дорожку видео: …".
lib::Result<std::unique_ptr<TrackWriter>> create_track_file(const std::filesystem::path& path, std::string label,
                                                            std::uint16_t channels, std::shared_ptr<PauseList> pauses,
                                                            std::shared_ptr<TrackStart> start,
                                                            lib::Clock& clock = lib::steady_clock());

// 48 kHz frames of `frame_size` samples become 16 kHz mono: each frame's mean,
// three frames averaged; sum and count carry over between calls.
struct LiveBlocks {
    std::vector<float> pending;
    std::size_t frame_size = 1;
    float sum = 0.0f;
    std::uint8_t count = 0;
};

// Appends to `out` every 512-sample block this run completes, oldest first.
void push_track_samples(std::vector<std::vector<float>>& out, LiveBlocks& state, std::span<const float> samples);

// The recording's listener of 16 kHz blocks, shared behind its lock.
struct BlockListener {
    std::mutex lock;
    std::function<void(std::vector<float>)> on_block;
};

}  // namespace audio_in
