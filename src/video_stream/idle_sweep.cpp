#include "video_stream/idle_sweep.h"

#include <string>
#include <system_error>

#include "lib/threads.h"
#include "logs/log.h"

namespace video_stream {

void IdleSweep::wake() {
    std::lock_guard lock(lock_);
    pending_ = true;
    if (started_) {
        woken_.notify_one();
        return;
    }
    try {
        lib::spawn_thread({}, [this] { run(); }).detach();
        started_ = true;
    } catch (const std::system_error& e) {
        // Tried again with the next one; meanwhile idle ones stay until replaced.
        logs::warn(std::string("предпросмотр: поток уборки простаивающих FFmpeg не запустился: ") + e.what());
    }
}

void IdleSweep::run() {
    std::optional<Clock::time_point> next;
    for (;;) {
        {
            std::unique_lock lock(lock_);
            const auto asked = [this] { return pending_; };
            if (next)
                woken_.wait_until(lock, *next, asked);
            else
                woken_.wait(lock, asked);
            pending_ = false;
        }
        // Outside the lock: the sweep takes its owner's, under which wake() is called.
        next = sweep_();
    }
}

}  // namespace video_stream
