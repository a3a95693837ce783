/*
 * Runs audio capture on a background thread and ties that thread's life to a Capture object.
 * start_capture fills a request, spawns the thread and waits for it to report the opening time;
 * the Capture it returns then shares a stop flag and an outcome slot with the thread. Ending a
 * capture means setting the flag and then joining, in that order. The sink built by recording_sink
 * passes samples to a channel, and silent_mic_loop feeds a channel with silence at the pace of
 * real time.
 */
#include "audio_in/capture.h"

#include <system_error>

#include "audio_in/messages.h"
#include "audio_in/stream.h"
#include "lib/threads.h"

namespace audio_in {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Works on moved-from members too: an empty pointer and a thread that is not joinable are both
// passed over.
void finish(std::shared_ptr<std::atomic<bool>>& stop, std::thread& thread) {
    if (stop) stop->store(true);
    if (thread.joinable()) thread.join();
}

}  // namespace

Capture::Capture(Source source, Clock::time_point opened_at, std::shared_ptr<std::atomic<bool>> stop,
                 std::thread thread, std::shared_ptr<ThreadOutcome> outcome,
                 std::shared_ptr<std::atomic<bool>> whole_computer)
    : source_(source),
      opened_at_(opened_at),
      stop_(std::move(stop)),
      thread_(std::move(thread)),
      outcome_(std::move(outcome)),
      whole_computer_(std::move(whole_computer)) {}

Capture& Capture::operator=(Capture&& other) noexcept {
    if (this != &other) {
        // The capture held so far is ended first, since assigning to a std::thread that is still
        // joinable terminates the program.
        finish(stop_, thread_);
        source_ = other.source_;
        opened_at_ = other.opened_at_;
        stop_ = std::move(other.stop_);
        thread_ = std::move(other.thread_);
        outcome_ = std::move(other.outcome_);
        whole_computer_ = std::move(other.whole_computer_);
    }
    return *this;
}

Capture::~Capture() { finish(stop_, thread_); }

lib::Status Capture::stop() {
    if (stop_) stop_->store(true);
    // Once the thread has been joined, a repeated call returns success; the thread's own result is
    // handed out by the first call only.
    if (!thread_.joinable()) return {};
    thread_.join();
    // Read only after the join, which guarantees that the thread has finished writing it.
    auto outcome = std::move(outcome_);
    stop_.reset();
    if (!outcome || !outcome->result) return lib::fail(fill("поток захвата ({}) упал", {source_name(source_)}));
    return *outcome->result;
}

lib::Result<Capture> start_capture(const Source& source, const CaptureFormat& format,
                                   const std::optional<std::string>& device, ChunkSink sink, DeviceWatch watch) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto outcome = std::make_shared<ThreadOutcome>();
    auto whole_computer = std::make_shared<std::atomic<bool>>(false);
    auto request = std::make_shared<CaptureRequest>();
    // The future is taken before the thread starts, because the thread moves the request's
    // contents away.
    auto opened = request->opened.get_future();
    request->named_device = device;
    request->source = source;
    request->format = format;
    request->stop = stop;
    request->sink = std::move(sink);
    request->watch = std::move(watch);
    request->whole_computer = whole_computer;
    request->open_deadline = Clock::now() + std::chrono::seconds(kOpenLimitSec);
    std::thread thread;
    try {
        thread = lib::spawn_thread(std::string("vl-capture-") + source_name(source), [request, outcome]() mutable {
            // The request is the thread's own: released here, on this thread.
            auto owned = std::move(request);
            outcome->result = capture_thread_main(std::move(*owned));
        });
    } catch (const std::system_error& e) {
        return lib::fail(std::string(e.what()));
    }
    // Drops this side's reference so that the request does not outlive the thread's use of it.
    request.reset();
    // The thread's open gives up at the same deadline, so the join after a
    // time-out is short.
    const bool reported = opened.wait_for(std::chrono::seconds(kOpenLimitSec) + 200ms) == std::future_status::ready;
    std::optional<lib::Result<Clock::time_point>> report;
    if (reported) {
        try {
            report = opened.get();
        } catch (const std::future_error&) {
            // The thread ended without reporting.
        }
    }
    if (report && *report)
        return Capture(source, report->value(), stop, std::move(thread), outcome, std::move(whole_computer));
    // A joinable std::thread must not be destroyed, so the thread is joined on this path as well,
    // including when it reported an error.
    finish(stop, thread);
    if (report) return lib::fail(report->error());
    return lib::fail(open_timeout_text(source));
}

ChunkSink recording_sink(std::shared_ptr<ChunkChannel> channel, std::uint8_t track) {
    return [channel = std::move(channel), track](std::span<const float> block) {
        // A closed channel hands the chunk back; it is dropped.
        (void)channel->send(AudioChunk{{block.begin(), block.end()}, track, Clock::now()});
    };
}

lib::Result<Capture> spawn_capture(std::shared_ptr<ChunkChannel> channel, const std::optional<std::string>& device,
                                   const Source& source, DeviceWatch watch) {
    return start_capture(source, {16000, 1, false, true}, device, recording_sink(std::move(channel), 0),
                         std::move(watch));
}

void silent_mic_loop(std::shared_ptr<ChunkChannel> channel, Clock::time_point started,
                     std::shared_ptr<std::atomic<bool>> stop) {
    std::uint64_t sent = 0;
    while (!stop->load()) {
        const auto now = Clock::now();
        const auto elapsed_us =
                now > started ? std::chrono::duration_cast<std::chrono::microseconds>(now - started).count() : 0;
        // The amount due is computed from the start time rather than summed per sleep, so late
        // wake-ups do not add up. One second, 1,000,000 µs, makes 16000 samples due.
        const std::uint64_t due = static_cast<std::uint64_t>(elapsed_us) * 16000 / 1'000'000;
        // Only whole blocks are sent, and a delay is made up by sending several in a row. The
        // remainder waits for a later pass.
        while (sent + kBlockFrames <= due) {
            if (!channel->send(AudioChunk{std::vector<float>(kBlockFrames, 0.0f), 1, Clock::now()})) return;
            sent += kBlockFrames;
        }
        std::this_thread::sleep_for(16ms);
    }
}

}  // namespace audio_in
