#pragma once
// What the preview opened for a page (decoders, encoders) ends once nothing
// has asked for it a while: a page that left the editor, or went with its
// process, asks nothing more, and its ffmpeg would wait on it for good.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace video_stream {

// Runs `sweep` on a thread of its own when the time it last answered comes
// and after each wake(); `sweep` ends what has been idle too long and
// answers when to look again (nothing: at the next wake). Made once per
// process and never destroyed: its thread waits on it to the end.
class IdleSweep {
public:
    using Clock = std::chrono::steady_clock;
    using Sweep = std::function<std::optional<Clock::time_point>()>;

    explicit IdleSweep(Sweep sweep) : sweep_(std::move(sweep)) {}
    IdleSweep(const IdleSweep&) = delete;
    IdleSweep& operator=(const IdleSweep&) = delete;

    // Something new to end once idle; the thread starts with the first.
    void wake();

private:
    void run();

    Sweep sweep_;
    std::mutex lock_;
    std::condition_variable woken_;
    bool pending_ = false;
    bool started_ = false;
};

}  // namespace video_stream
