#include "audio_in/capture_loop.h"

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "audio_in/stream.h"
#include "audio_in/messages.h"
#include "logs/log.h"

namespace audio_in {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPassWait = 100ms;
constexpr auto kDeviceCheckEvery = 1s;
constexpr auto kReopenBound = 1s;
constexpr auto kFirstSoundWait = 500ms;
// Sound dated off its place on the track, in this many reads in a row, is
// moved back to it: dated this much later, a hole in the stream becomes
// silence; dated this much earlier, sound the clock already filled is cut.
// A read's date wanders by a few milliseconds, and a server's reported
// latency creeps up between its updates, so dates run early more than late;
// a real hole stays.
constexpr auto kHoleTolerance = 4ms;
constexpr auto kEarlyTolerance = 20ms;
constexpr int kDateReads = 3;

// State of one running loop, private to its thread.
class Loop {
public:
    Loop(CaptureRequest& request, Stream stream, Clock::time_point start, std::vector<float> first,
         std::uint64_t first_frames, bool dated)
        : r_(request),
          stream_(std::move(stream)),
          start_(start),
          ch_(std::max<std::size_t>(1, request.format.channels)),
          rate_(request.format.rate),
          repair_(request.source.kind == SourceKind::Mic && !request.format.realtime),
          dated_(dated),
          last_check_(start) {
        queue_ = std::move(first);
        delivered_ = first_frames;
        queue_.reserve(4096 * ch_);
        block_.resize(kBlockFrames * ch_);
    }

    lib::Status run() {
        while (!r_.stop->load()) {
            follow_default_device();
            reopen_lost_device();
            read();
            keep_to_the_clock();
            cut_blocks();
        }
        close_to_the_clock();
        stream_.reset();
        if (gap_total_ > 0)
            logs::warn(fill("захват ({}): за запись дописано тишиной {} с на месте пропусков",
                            {source_name(r_.source), one_decimal(seconds(gap_total_))}));
        if (cut_total_ > 0)
            logs::info(fill("захват ({}): часы устройства спешили — срезано {} с",
                            {source_name(r_.source), one_decimal(seconds(cut_total_))}));
        return {};
    }

private:
    double seconds(std::uint64_t frames) const { return static_cast<double>(frames) / rate_; }
    std::uint64_t queued_frames() const { return (queue_.size() - head_) / ch_; }
    OpenBounds bounds(Clock::duration limit) const { return {Clock::now() + limit, r_.stop.get()}; }

    void follow_default_device() {
        const auto now = Clock::now();
        if (!stream_ || now - last_check_ < kDeviceCheckEvery) return;
        if (r_.source.kind == SourceKind::Program || r_.named_device) return;
        last_check_ = now;
        if (r_.source.kind == SourceKind::Mic && mic_device_id()) return;
        const auto current = stream_->default_device();
        if (!current || current->empty() || *current == stream_->device_id()) return;
        auto fresh = open_stream(r_.source, r_.format, std::nullopt, bounds(kReopenBound));
        if (!fresh) {
            logs::warn(fill("захват ({}): новое устройство не открылось: {}",
                            {device_side_name(r_.source), fresh.error()}));
            return;
        }
        logs::info(fill("захват ({}): устройство по умолчанию сменилось — перешли на новое",
                        {device_side_name(r_.source)}));
        queue_.clear();
        head_ = 0;
        stream_ = std::move(fresh).value();
    }

    // A vanished device does not end the capture: it is opened again (the
    // same one, else the default) while the clock fills the gap with silence.
    void reopen_lost_device() {
        if (stream_ || Clock::now() - last_reopen_ < kDeviceCheckEvery) return;
        last_reopen_ = Clock::now();
        auto again = open_stream(r_.source, r_.format, r_.named_device, bounds(kReopenBound));
        if (!again) return;
        logs::info(fill("захват ({}): устройство снова открыто", {source_name(r_.source)}));
        stream_ = std::move(again).value();
    }

    void read() {
        if (!stream_) {
            std::this_thread::sleep_for(kPassWait);
            return;
        }
        compact();
        const std::size_t base = queue_.size();
        auto got = stream_->take(queue_, kPassWait);
        if (got) {
            if (got->first_at) dated_ = true;
            delivered_ += got->frames;
            if (got->first_at) place(base, got->frames, *got->first_at);
            return;
        }
        logs::warn(fill("захват ({}): поток оборвался ({}) — открываю заново, пропуск заполнится тишиной",
                        {source_name(r_.source), got.error()}));
        stream_.reset();
        last_reopen_ = {};
    }

    // The `frames` just appended at `base` were captured from `at` on: a
    // later date than their place on the track is a hole (silence before
    // them), an earlier one is time the clock already filled (their head cut).
    // The move is the smallest offset of the run of reads that showed it; it
    // places sound rather than losing it, so the closing lines leave it out.
    void place(std::size_t base, std::size_t frames, Clock::time_point at) {
        const auto due = start_ + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(seconds(delivered_ - frames)));
        const Clock::duration seen = at - due;
        const int sign = seen > kHoleTolerance ? 1 : seen < -kEarlyTolerance ? -1 : 0;
        if (sign == 0 || sign != off_sign_) {
            off_sign_ = sign;
            off_reads_ = 0;
            off_least_ = seen;
        }
        if (sign == 0) return;
        if (std::chrono::abs(seen) < std::chrono::abs(off_least_)) off_least_ = seen;
        if (++off_reads_ < kDateReads) return;
        const auto off = off_least_;
        if (off_sign_ > 0) {
            const auto hole = std::min<std::uint64_t>(
                    static_cast<std::uint64_t>(std::chrono::duration<double>(off).count() * rate_),
                    std::uint64_t{rate_} * 5);
            queue_.insert(queue_.begin() + static_cast<std::ptrdiff_t>(base), hole * ch_, 0.0f);
            delivered_ += hole;
        } else {
            const auto early = std::min<std::uint64_t>(
                    static_cast<std::uint64_t>(std::chrono::duration<double>(-off).count() * rate_), frames);
            queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(base),
                         queue_.begin() + static_cast<std::ptrdiff_t>(base + early * ch_));
            delivered_ -= early;
        }
        off_sign_ = 0;
    }

    void append_silence(std::uint64_t frames) {
        queue_.resize(queue_.size() + frames * ch_, 0.0f);
        delivered_ += frames;
    }

    void keep_to_the_clock() {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
        const auto due = static_cast<std::uint64_t>(std::max(0.0, elapsed) * rate_);
        const std::uint64_t floor = due > rate_ / 20 ? due - rate_ / 20 : 0;
        if (repair_ || dated_) {
            // The server drops what a stalled reader did not take, and a lost
            // device delivers nothing: both show as falling behind the clock.
            // A dated stream that is merely late is placed by its dates.
            if (delivered_ + rate_ / 4 >= due) return;
            const std::uint64_t gap = std::min<std::uint64_t>(floor - delivered_, std::uint64_t{rate_} * 5);
            if (gap_total_ == 0 && repair_)
                logs::warn(fill("захват (микрофон): поток не успел за устройством, пропуск {} мс дописан тишиной",
                                {std::to_string((floor - delivered_) * 1000 / rate_)}));
            gap_total_ += gap;
            append_silence(gap);
            return;
        }
        if (delivered_ < floor) {
            append_silence(std::min<std::uint64_t>(floor - delivered_, std::uint64_t{rate_} * 5));
        } else if (r_.format.realtime && delivered_ > due + rate_ / 4) {
            const std::uint64_t c =
                    std::min({delivered_ - (due + rate_ / 4), std::uint64_t{rate_ / 100}, queued_frames()});
            head_ += c * ch_;
            delivered_ -= c;
            cut_total_ += c;
        }
    }

    // A dated stream that is merely late still holds its last sound at the
    // stop; silence stands in for it, so the track ends at the stop as the
    // clock does, its sound still in its place.
    void close_to_the_clock() {
        if (!dated_) return;
        const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
        const auto due = static_cast<std::uint64_t>(std::max(0.0, elapsed) * rate_);
        if (delivered_ + rate_ / 20 >= due) return;
        append_silence(std::min<std::uint64_t>(due - delivered_, std::uint64_t{rate_} * 5));
        cut_blocks();
    }

    void cut_blocks() {
        const std::size_t size = kBlockFrames * ch_;
        while (queue_.size() - head_ >= size) {
            for (std::size_t i = 0; i < size; ++i) {
                const float v = queue_[head_ + i];
                block_[i] = v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v;  // NaN passes unchanged
            }
            head_ += size;
            r_.sink(block_);
        }
    }

    void compact() {
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }

    CaptureRequest& r_;
    Stream stream_;
    const Clock::time_point start_;
    const std::size_t ch_;
    const std::uint32_t rate_;
    const bool repair_;
    bool dated_;
    int off_sign_ = 0;
    int off_reads_ = 0;
    Clock::duration off_least_{};
    std::vector<float> queue_;
    std::size_t head_ = 0;
    std::vector<float> block_;
    std::uint64_t delivered_ = 0;
    std::uint64_t gap_total_ = 0;
    std::uint64_t cut_total_ = 0;
    Clock::time_point last_check_;
    Clock::time_point last_reopen_{};
};

}  // namespace

lib::Status capture_loop(CaptureRequest& request) {
    auto opened = open_stream(request.source, request.format, request.named_device,
                              {request.open_deadline, request.stop.get()});
    if (!opened) {
        request.opened.set_value(lib::fail(opened.error()));
        return lib::fail(opened.error());
    }
    // A sound server's stream is ready some time before its first sound: the
    // clock starts with the first sound, else after a short wait (a program
    // or an output that plays nothing yet).
    Stream stream = std::move(opened).value();
    // The first sound's capture date places the track; its arrival only
    // stands in for it while the server has not reported the stream's timing.
    std::vector<float> first;
    std::size_t frames = 0;
    std::optional<Clock::time_point> first_at;
    const auto until = std::min(Clock::now() + kFirstSoundWait, request.open_deadline);
    while (frames == 0 && Clock::now() < until && !request.stop->load()) {
        auto got = stream->take(first, 20ms);
        if (!got) break;
        frames += got->frames;
        first_at = got->first_at;
    }
    const auto start =
            first_at.value_or(Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                                     static_cast<double>(frames) / request.format.rate)));
    request.opened.set_value(start);
    return Loop(request, std::move(stream), start, std::move(first), frames, first_at.has_value()).run();
}

lib::Status capture_thread_main(CaptureRequest request) { return capture_loop(request); }

}  // namespace audio_in
