/*
 * Turns float samples into a 16-bit track file and into blocks for a live listener. Each write
 * finds which frames of the block fall outside the recording's pauses, converts those and buffers
 * them; the buffer goes to disk when full, every five seconds, or on destruction. Pauses are clock
 * times, so the writer counts the frames it has received and uses the track's start time to turn
 * them into frame positions. push_track_samples is independent of the file and keeps its state in
 * LiveBlocks.
 */
#include "audio_in/track_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "logs/log.h"

namespace audio_in {
namespace {

using Clock = std::chrono::steady_clock;
// Room for 131072 samples, about 2.7 s of mono or 1.4 s of stereo at 48 kHz.
constexpr std::size_t kBufferBytes = 262144;
constexpr auto kFlushEvery = std::chrono::seconds(5);

// Frames from the track start to `at`, rounded up; 0 before the start.
std::uint64_t frame_at(Clock::time_point at, Clock::time_point start) {
    if (at <= start) return 0;
    // 1 ms gives 48 frames, and 10 µs gives 0.48, rounded up to 1. The product needs 128 bits: at
    // 48000 per nanosecond, 64 would overflow after about four and a half days.
    const auto ns =
            static_cast<unsigned __int128>(std::chrono::duration_cast<std::chrono::nanoseconds>(at - start).count());
    const auto scaled = ns * kTrackRate;
    return static_cast<std::uint64_t>((scaled + 999'999'999) / 1'000'000'000);
}

// Frames from `a` up to but not including `b`, counted from the start of the current block.
struct Range {
    std::uint64_t a, b;
};

// Cuts every pause out of one block. With 48000 frames received, a block of 480 and a pause from
// 1.002 s to 1.005 s, the pause covers local frames 96 to 240, which leaves 0–96 and 240–480.
std::vector<Range> kept_ranges(std::uint64_t frames, std::uint64_t received, Clock::time_point start,
                               const std::vector<Pause>& pauses) {
    std::vector<Range> kept{{0, frames}};
    const auto local = [&](std::uint64_t frame) { return frame > received ? frame - received : 0; };
    for (const auto& pause : pauses) {
        const std::uint64_t s = local(frame_at(pause.start, start));
        const std::uint64_t e = pause.end ? local(frame_at(*pause.end, start)) : UINT64_MAX;
        // Skips pauses that begin after the block, and those that ended before it, whose two ends
        // both clamp to 0.
        if (s >= frames || s >= e) continue;
        std::vector<Range> next;
        for (const auto& r : kept) {
            // A pause can leave a piece on either side of itself; a range it does not touch passes
            // through whole as one of the two.
            if (std::min(r.b, s) > r.a) next.push_back({r.a, std::min(r.b, s)});
            if (r.b > std::max(e, r.a)) next.push_back({std::max(e, r.a), r.b});
        }
        kept = std::move(next);
    }
    return kept;
}

// Truncates towards zero: 0.5 becomes 16383, and -1.0 becomes -32767, not -32768.
std::int16_t to_pcm(float v) {
    const float clamped = std::clamp(v, -1.0f, 1.0f);
    const float scaled = std::clamp(clamped * 32767.0f, -32768.0f, 32767.0f);
    return static_cast<std::int16_t>(std::trunc(scaled));
}

}  // namespace

void TrackStart::set_once(Clock::time_point at) {
    std::lock_guard lock(setting_);
    if (set_.load()) return;
    // The time is stored before the flag, so a reader that sees the flag set, without taking the
    // lock, also sees the time.
    at_.store(at.time_since_epoch().count());
    set_.store(true);
}

std::optional<Clock::time_point> TrackStart::get() const {
    if (!set_.load()) return std::nullopt;
    return Clock::time_point(Clock::duration(at_.load()));
}

// At least one channel is assumed, so the division in write() cannot be by zero.
TrackWriter::TrackWriter(int fd, std::string label, std::uint16_t channels, std::shared_ptr<PauseList> pauses,
                         std::shared_ptr<TrackStart> start, lib::Clock& clock)
    : fd_(fd),
      label_(std::move(label)),
      channels_(std::max<std::uint16_t>(1, channels)),
      pauses_(std::move(pauses)),
      start_(std::move(start)),
      clock_(clock),
      last_flush_(clock.now()) {
    buffer_.reserve(kBufferBytes);
}

TrackWriter::~TrackWriter() {
    if (!failed_) (void)write_out();
    ::close(fd_);
}

lib::Status TrackWriter::write_out() {
    std::size_t done = 0;
    // ::write may accept only part of the data, so the loop goes on from what was taken; a call
    // interrupted by a signal is repeated.
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return lib::fail(std::string(std::strerror(errno)));
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return {};
}

void TrackWriter::fail(const std::string& error) {
    failed_ = true;
    buffer_.clear();
    logs::warn("запись экрана: дорожка " + label_ + " не пишется: " + error);
}

void TrackWriter::write(std::span<const float> samples) {
    if (failed_) return;
    // Whole frames only: five stereo samples count as two frames and the fifth is dropped.
    const std::uint64_t frames = samples.size() / channels_;
    const std::uint64_t received = frames_;
    // Paused frames are counted too. Counting only those written would shift the position of every
    // later pause.
    frames_ += frames;
    std::vector<Pause> pauses;
    {
        // Copies the list so that converting and writing to disk do not hold up whoever edits the
        // pauses.
        std::lock_guard lock(pauses_->lock);
        pauses = pauses_->value;
    }
    const auto start = start_ ? start_->get() : std::nullopt;
    const auto kept =
            start && !pauses.empty() ? kept_ranges(frames, received, *start, pauses) : std::vector<Range>{{0, frames}};
    for (const auto& r : kept) {
        for (std::uint64_t i = r.a * channels_; i < r.b * channels_; ++i) {
            const auto v = static_cast<std::uint16_t>(to_pcm(samples[i]));
            // Flushing before the limit is passed keeps the buffer within the memory reserved for
            // it.
            if (buffer_.size() + 2 > kBufferBytes) {
                if (auto written = write_out(); !written) return fail(written.error());
            }
            buffer_.push_back(static_cast<char>(v & 0xff));
            buffer_.push_back(static_cast<char>(v >> 8));
        }
    }
    const auto now = clock_.now();
    if (now - last_flush_ >= kFlushEvery) {
        last_flush_ = now;
        if (auto written = write_out(); !written) fail(written.error());
    }
}

lib::Result<std::unique_ptr<TrackWriter>> create_track_file(const std::filesystem::path& path, std::string label,
                                                            std::uint16_t channels, std::shared_ptr<PauseList> pauses,
                                                            std::shared_ptr<TrackStart> start, lib::Clock& clock) {
    // O_CLOEXEC keeps the descriptor from leaking into programs this process starts.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return lib::fail(std::string("не создать дорожку видео: ") + std::strerror(errno));
    return std::unique_ptr<TrackWriter>(
            new TrackWriter(fd, std::move(label), channels, std::move(pauses), std::move(start), clock));
}

// Stereo frames (0.2, 0.4), (0.4, 0.4) and (0.4, 0.6) have means 0.3, 0.4 and 0.5, and together
// give one sample of 0.4. A run may end between frames of a triple; the next call completes it.
void push_track_samples(std::vector<std::vector<float>>& out, LiveBlocks& state, std::span<const float> samples) {
    const std::size_t size = std::max<std::size_t>(1, state.frame_size);
    for (std::size_t at = 0; at < samples.size(); at += size) {
        // A short last frame is averaged over the samples it has.
        const std::size_t n = std::min(size, samples.size() - at);
        float frame = 0.0f;
        for (std::size_t i = 0; i < n; ++i) frame += samples[at + i];
        state.sum += frame / static_cast<float>(n);
        if (++state.count == 3) {
            state.pending.push_back(state.sum / 3.0f);
            state.sum = 0.0f;
            state.count = 0;
        }
    }
    std::size_t taken = 0;
    while (state.pending.size() - taken >= 512) {
        out.emplace_back(state.pending.begin() + static_cast<std::ptrdiff_t>(taken),
                         state.pending.begin() + static_cast<std::ptrdiff_t>(taken + 512));
        taken += 512;
    }
    // Removes all the blocks taken at once, so the remainder, under 512 samples, is moved only
    // once.
    state.pending.erase(state.pending.begin(), state.pending.begin() + static_cast<std::ptrdiff_t>(taken));
}

}  // namespace audio_in
