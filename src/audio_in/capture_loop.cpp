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

// State of one running loop, private to its thread.
class Loop {
public:
    Loop(CaptureRequest& request, Stream stream, Clock::time_point start, std::vector<float> first,
         std::uint64_t first_frames)
        : r_(request),
          stream_(std::move(stream)),
          start_(start),
          ch_(std::max<std::size_t>(1, request.format.channels)),
          rate_(request.format.rate),
          repair_(request.source.kind == SourceKind::Mic && !request.format.realtime),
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
        auto got = stream_->take(queue_, kPassWait);
        if (got) {
            delivered_ += *got;
            return;
        }
        logs::warn(fill("захват ({}): поток оборвался ({}) — открываю заново, пропуск заполнится тишиной",
                        {source_name(r_.source), got.error()}));
        stream_.reset();
        last_reopen_ = {};
    }

    void append_silence(std::uint64_t frames) {
        queue_.resize(queue_.size() + frames * ch_, 0.0f);
        delivered_ += frames;
    }

    void keep_to_the_clock() {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
        const auto due = static_cast<std::uint64_t>(std::max(0.0, elapsed) * rate_);
        const std::uint64_t floor = due > rate_ / 20 ? due - rate_ / 20 : 0;
        if (repair_) {
            // The server drops what a stalled reader did not take, and a lost
            // device delivers nothing: both show as falling behind the clock.
            if (delivered_ + rate_ / 4 >= due) return;
            const std::uint64_t gap = std::min<std::uint64_t>(floor - delivered_, std::uint64_t{rate_} * 5);
            if (gap_total_ == 0)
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
    std::vector<float> first;
    std::size_t frames = 0;
    const auto until = std::min(Clock::now() + kFirstSoundWait, request.open_deadline);
    while (frames == 0 && Clock::now() < until && !request.stop->load()) {
        auto got = stream->take(first, 20ms);
        if (!got) break;
        frames += *got;
    }
    const auto start = Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                              static_cast<double>(frames) / request.format.rate));
    request.opened.set_value(start);
    return Loop(request, std::move(stream), start, std::move(first), frames).run();
}

lib::Status capture_thread_main(CaptureRequest request) { return capture_loop(request); }

}  // namespace audio_in
