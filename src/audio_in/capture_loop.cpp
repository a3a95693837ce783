#include "audio_in/capture_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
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
constexpr auto kQuietBehind = 250ms;
// Sound dated off its place on the track by this many timing reports of the
// server in a row is moved back to it: dated this much later, a hole in the
// stream becomes silence; dated this much earlier, sound the clock already
// filled is cut.
// A read's date wanders by a few milliseconds, and a server's reported
// latency creeps up between its updates, so dates run early more than late;
// a real hole stays. A hole also shows in when the sound came: its reads
// then come that much later for their place. A busy server's dates can run
// later by many milliseconds a second while its sound keeps coming in step;
// only as much of a hole as both show is filled.
constexpr auto kHoleTolerance = 4ms;
constexpr auto kEarlyTolerance = 20ms;
constexpr int kDateReports = 2;
// A held-up process reads late for a moment; a hole's arrivals stay late.
constexpr auto kHoleShownFor = 200ms;
// A new stream's timing wanders by hundreds of milliseconds for a second or
// two, until the server's reports catch up; a placed track holds its sound
// until three reports in a row agree on where it belongs, or until the bound.
constexpr std::size_t kSettledReports = 3;
constexpr auto kSettledSpread = 2ms;
constexpr auto kSettleBound = 6s;
// Held sound that came this much earlier than the next read's place allows
// was followed by a pause of the stream.
constexpr auto kHeldPause = 30ms;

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
          settling_(request.format.placed),
          last_check_(start) {
        queue_ = std::move(first);
        delivered_ = first_frames;
        if (settling_ && first_frames > 0) held_.push_back({Clock::now(), first_frames});
        queue_.reserve(4096 * ch_);
        block_.resize(kBlockFrames * ch_);
    }

    lib::Status run() {
        while (!r_.stop->load()) {
            if (!settling_) {
                take_whole_computer_for_silent_program();
                follow_default_device();
                reopen_lost_device();
            }
            read();
            if (settling_ && !settle()) continue;
            keep_to_the_clock();
            cut_blocks();
        }
        if (settling_) place_held(Clock::duration{});
        close_to_the_clock();
        cut_blocks();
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
    OpenBounds bounds(Clock::duration limit, bool quiet = false) const {
        return {Clock::now() + limit, r_.stop.get(), quiet};
    }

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
        forget_arrivals();
    }

    // A program that has played nothing by the bound, or ended without
    // playing, is taken for one that will not: the track goes on, from here
    // with the whole computer's sound. Once heard, a program is kept.
    void take_whole_computer_for_silent_program() {
        if (r_.source.kind != SourceKind::Program || program_heard_) return;
        if (stream_ && stream_->program_heard()) {
            program_heard_ = true;
            return;
        }
        const auto now = Clock::now();
        if (now - last_program_look_ < kDeviceCheckEvery) return;
        last_program_look_ = now;
        const bool ended = !platform::process_alive(r_.source.pid);
        if (!ended && now - start_ < kProgramSoundBound) return;
        auto whole = open_stream({SourceKind::System}, r_.format, r_.named_device, bounds(kReopenBound));
        if (!whole) {
            if (!whole_failed_told_)
                logs::warn(fill("захват (программа): весь звук компьютера не открылся: {}", {whole.error()}));
            whole_failed_told_ = true;
            return;
        }
        logs::warn(fill(ended ? "захват (программа): процесс {} завершился, не выведя звука — пишу весь звук компьютера"
                              : "захват (программа): процесс {} не вывел звука за {} с — пишу весь звук компьютера",
                        {std::to_string(r_.source.pid), std::to_string(kProgramSoundBound.count())}));
        r_.source = {SourceKind::System};
        stream_ = std::move(whole).value();
        forget_arrivals();
        last_check_ = now;
        if (r_.whole_computer) r_.whole_computer->store(true);
    }

    // A vanished device does not end the capture: it is opened again (the
    // same one, else the default) while the clock fills the gap with silence.
    // The owner hears once of a loss that nothing could stand in for, and
    // of its end.
    void reopen_lost_device() {
        if (stream_ || Clock::now() - last_reopen_ < kDeviceCheckEvery) return;
        const bool first_try = last_reopen_ == Clock::time_point{};
        last_reopen_ = Clock::now();
        auto again = open_stream(r_.source, r_.format, r_.named_device, bounds(kReopenBound, !first_try));
        if (!again) {
            if (first_try && !told_lost_) {
                told_lost_ = true;
                if (r_.watch.lost) r_.watch.lost(lost_with_server_);
            }
            return;
        }
        logs::info(fill("захват ({}): устройство снова открыто", {source_name(r_.source)}));
        stream_ = std::move(again).value();
        forget_arrivals();
        if (told_lost_ && r_.watch.back) r_.watch.back();
        told_lost_ = false;
    }

    void read() {
        if (!stream_) {
            std::this_thread::sleep_for(kPassWait);
            return;
        }
        compact();
        const std::size_t base = queue_.size();
        const auto asked = Clock::now();
        auto got = stream_->take(queue_, kPassWait);
        // A process held up longer than the wait may not have had the sound
        // the server sent passed on yet: only the wait counts as quiet.
        quiet_ += std::min<Clock::duration>(Clock::now() - asked, kPassWait);
        if (got) {
            if (got->frames > 0) quiet_ = {};
            if (got->first_at) dated_ = true;
            delivered_ += got->frames;
            if (settling_ && got->frames > 0) held_.push_back({Clock::now(), got->frames});
            if (got->first_at && settling_) note_offset(got->frames, *got->first_at, got->timing_reports);
            if (got->first_at && !settling_)
                place(base, got->frames, *got->first_at, got->timing_reports,
                      Clock::now() - (start_ + frames_span(delivered_)));
            return;
        }
        if (settling_) place_held(Clock::duration{});
        logs::warn(fill("захват ({}): поток оборвался ({}) — открываю заново, пропуск заполнится тишиной",
                        {source_name(r_.source), got.error()}));
        lost_with_server_ = stream_->server_gone();
        stream_.reset();
        last_reopen_ = {};
    }

    // The `frames` just appended at `base` were captured from `at` on: a
    // later date than their place on the track is a hole (silence before
    // them), an earlier one is time the clock already filled (their head cut).
    // The move is the smallest offset of the run of reads that showed it; it
    // places sound rather than losing it, so the closing lines leave it out.
    // `arrival` is how long after its place on the track the read's end came.
    void place(std::size_t base, std::size_t frames, Clock::time_point at, std::uint64_t report,
               Clock::duration arrival) {
        const Clock::duration seen = offset_of(frames, at);
        const int sign = seen > kHoleTolerance ? 1 : seen < -kEarlyTolerance ? -1 : 0;
        if (sign == 0 || sign != off_sign_) end_run(sign, seen);
        if (sign == 0) {
            arrival_floor_ = lower(arrival_floor_, arrival);
            return;
        }
        run_arrival_floor_ = lower(run_arrival_floor_, arrival);
        run_frames_ += frames;
        if (std::chrono::abs(seen) < std::chrono::abs(off_least_)) off_least_ = seen;
        if (off_report_ != report) {
            off_report_ = report;
            ++off_reports_;
        }
        if (off_reports_ < kDateReports) return;
        if (off_sign_ > 0 && frames_span(run_frames_) < kHoleShownFor) return;
        auto off = off_least_;
        if (off_sign_ > 0 && arrival_floor_) off = std::min(off, *run_arrival_floor_ - *arrival_floor_);
        if (off_sign_ > 0 && off <= kHoleTolerance) {
            end_run(0, Clock::duration{});
            return;
        }
        // The run's arrivals are where sound comes now; the move shifts them.
        arrival_floor_ = run_arrival_floor_;
        run_arrival_floor_.reset();
        if (off_sign_ > 0) {
            const auto hole = std::min<std::uint64_t>(
                    static_cast<std::uint64_t>(std::chrono::duration<double>(off).count() * rate_),
                    std::uint64_t{rate_} * 5);
            queue_.insert(queue_.begin() + static_cast<std::ptrdiff_t>(base), hole * ch_, 0.0f);
            delivered_ += hole;
            shift_arrivals(frames_span(hole));
        } else {
            const auto early = std::min<std::uint64_t>(
                    static_cast<std::uint64_t>(std::chrono::duration<double>(-off).count() * rate_), frames);
            queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(base),
                         queue_.begin() + static_cast<std::ptrdiff_t>(base + early * ch_));
            delivered_ -= early;
            shift_arrivals(-frames_span(early));
        }
        off_sign_ = 0;
    }

    // A run of off dates ends (or a new one begins with `sign`); its arrivals
    // join those of sound in place.
    void end_run(int sign, Clock::duration seen) {
        if (run_arrival_floor_) arrival_floor_ = lower(arrival_floor_, *run_arrival_floor_);
        run_arrival_floor_.reset();
        off_sign_ = sign;
        off_reports_ = 0;
        off_report_.reset();
        off_least_ = seen;
        run_frames_ = 0;
    }

    static std::optional<Clock::duration> lower(std::optional<Clock::duration> floor, Clock::duration d) {
        return floor ? std::min(*floor, d) : d;
    }

    // Frames added to the track before later sound bring its arrivals that
    // much nearer their place.
    void shift_arrivals(Clock::duration added) {
        if (arrival_floor_) *arrival_floor_ -= added;
        if (run_arrival_floor_) *run_arrival_floor_ -= added;
    }

    void forget_arrivals() {
        end_run(0, Clock::duration{});
        arrival_floor_.reset();
    }

    Clock::duration frames_span(std::uint64_t frames) const {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds(frames)));
    }

    // Where the track puts sound captured at `at`, whose `frames` end what it
    // holds so far: the date minus that place.
    Clock::duration offset_of(std::size_t frames, Clock::time_point at) const {
        return at - (start_ + frames_span(delivered_ - frames));
    }

    // The offsets shown by the last timing reports, each with its report, and
    // how long after its capture the newest dated sound reached us.
    void note_offset(std::size_t frames, Clock::time_point at, std::uint64_t report) {
        lag_ = Clock::now() - (at + frames_span(frames));
        if (!offsets_.empty() && offsets_.back().first == report) return;
        offsets_.push_back({report, offset_of(frames, at)});
        if (offsets_.size() > kSettledReports) offsets_.pop_front();
    }

    // While settling the sink hears nothing and the clock fills no silence;
    // true once the held sound has been placed.
    bool settle() {
        bool settled = offsets_.size() == kSettledReports;
        if (settled) {
            const auto [low, high] = std::minmax_element(
                    offsets_.begin(), offsets_.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
            settled = high->second - low->second <= kSettledSpread;
        }
        if (settled) {
            place_held(lag_);
            return true;
        }
        if (Clock::now() - start_ < kSettleBound) return false;
        place_held(Clock::duration{});
        return true;
    }

    double frames_at(Clock::time_point t) const { return std::chrono::duration<double>(t - start_).count() * rate_; }

    // The held reads are placed back from the newest, which was captured
    // `lag` before it came: each earlier one ends where the next begins,
    // unless it came too early for that, when the stream had paused between
    // them and silence stands for the pause. Sound before the track's start
    // goes.
    void place_held(Clock::duration lag) {
        settling_ = false;
        if (held_.empty()) return;
        const double pause = std::chrono::duration<double>(kHeldPause).count() * rate_;
        std::vector<std::int64_t> begins(held_.size());
        double end = frames_at(held_.back().arrived - lag);
        for (std::size_t i = held_.size(); i-- > 0;) {
            begins[i] = std::llround(end) - static_cast<std::int64_t>(held_[i].frames);
            if (i == 0) break;
            const double by_arrival = frames_at(held_[i - 1].arrived - lag);
            end = static_cast<double>(begins[i]) - by_arrival > pause ? by_arrival : static_cast<double>(begins[i]);
        }
        std::vector<float> placed;
        placed.reserve(queue_.size() - head_);
        std::int64_t cursor = 0;
        std::size_t from = head_;
        for (std::size_t i = 0; i < held_.size(); ++i) {
            const auto n = static_cast<std::int64_t>(held_[i].frames);
            std::int64_t skip = 0;
            if (begins[i] > cursor)
                placed.resize(placed.size() + static_cast<std::size_t>(begins[i] - cursor) * ch_, 0.0f);
            else
                skip = std::min(n, cursor - begins[i]);
            cursor = std::max(cursor, begins[i]) + (n - skip);
            placed.insert(placed.end(), queue_.begin() + static_cast<std::ptrdiff_t>(from + skip * ch_),
                          queue_.begin() + static_cast<std::ptrdiff_t>(from + n * ch_));
            from += n * ch_;
        }
        queue_ = std::move(placed);
        head_ = 0;
        delivered_ = static_cast<std::uint64_t>(cursor);
        held_.clear();
    }

    void append_silence(std::uint64_t frames) {
        queue_.resize(queue_.size() + frames * ch_, 0.0f);
        delivered_ += frames;
        shift_arrivals(frames_span(frames));
    }

    void keep_to_the_clock() {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
        const auto due = static_cast<std::uint64_t>(std::max(0.0, elapsed) * rate_);
        const std::uint64_t floor = due > rate_ / 20 ? due - rate_ / 20 : 0;
        if (repair_ || dated_) {
            // The server drops what a stalled reader did not take, and a lost
            // device delivers nothing: both show as falling behind the clock.
            // A dated stream that is merely late is placed by its dates, and
            // so is a real loss in one whose sound still comes: only a gone or
            // quiet one is behind, not one read late by a held-up process.
            if (delivered_ + rate_ / 4 >= due) return;
            if (dated_ && stream_ && quiet_ < kQuietBehind) return;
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

    // A stream that is merely late (or still settling) holds its last sound
    // at the stop; silence stands in for it, so the track ends at the stop as
    // the clock does, its sound still in its place.
    void close_to_the_clock() {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
        const auto due = static_cast<std::uint64_t>(std::max(0.0, elapsed) * rate_);
        if (delivered_ + rate_ / 20 >= due) return;
        append_silence(std::min<std::uint64_t>(due - delivered_, std::uint64_t{rate_} * 5));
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
    // How long the reads waited in vain since the last sound.
    Clock::duration quiet_{};
    bool settling_;
    std::deque<std::pair<std::uint64_t, Clock::duration>> offsets_;
    Clock::duration lag_{};
    struct HeldRead {
        Clock::time_point arrived;
        std::size_t frames;
    };
    std::vector<HeldRead> held_;
    int off_sign_ = 0;
    int off_reports_ = 0;
    std::uint64_t run_frames_ = 0;
    std::optional<std::uint64_t> off_report_;
    Clock::duration off_least_{};
    // The earliest arrival of sound in place, and of the current run's sound.
    std::optional<Clock::duration> arrival_floor_;
    std::optional<Clock::duration> run_arrival_floor_;
    std::vector<float> queue_;
    std::size_t head_ = 0;
    std::vector<float> block_;
    std::uint64_t delivered_ = 0;
    std::uint64_t gap_total_ = 0;
    std::uint64_t cut_total_ = 0;
    Clock::time_point last_check_;
    Clock::time_point last_reopen_{};
    bool program_heard_ = false;
    bool whole_failed_told_ = false;
    // The stream ended with the sound server; the owner was told of the loss.
    bool lost_with_server_ = false;
    bool told_lost_ = false;
    Clock::time_point last_program_look_{};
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
    // A placed track starts when its first sound came: that first date may
    // be far off, and its settled dates place the sound from there.
    const auto arrived = Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                                static_cast<double>(frames) / request.format.rate));
    const auto start = request.format.placed ? arrived : first_at.value_or(arrived);
    request.opened.set_value(start);
    return Loop(request, std::move(stream), start, std::move(first), frames, first_at.has_value()).run();
}

lib::Status capture_thread_main(CaptureRequest request) { return capture_loop(request); }

}  // namespace audio_in
