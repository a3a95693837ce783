#pragma once
// A stand-in encoder for tests of freezing background work: a sleeping child
// registered, as a real compression is, as pausable and as the running compression.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "compress/pause_state.h"
#include "ffmpeg/pausable.h"
#include "platform/process.h"
#include "support/media.h"

namespace testsupport {

class RunningCompression {
public:
    RunningCompression() {
        platform::ChildSpec launch;
        launch.program = "/bin/sleep";
        launch.args = {"60"};
        auto child = platform::spawn_child(launch);
        if (child) pid = child->pid;
        if (pid) ffmpeg::register_pausable(pid, ffmpeg::Pausable::Compression);
        auto& pause = compress::pause_state();
        std::lock_guard lock(pause.lock);
        pause.pid = pid;
        pause.paused = false;
    }
    ~RunningCompression() {
        auto& pause = compress::pause_state();
        {
            std::lock_guard lock(pause.lock);
            pause.pid = 0;
            pause.paused = false;
        }
        if (pid == 0) return;
        ffmpeg::unregister_pausable(pid);
        platform::kill_child(pid);
        (void)platform::wait_child(pid);
    }
    // 'T' while stopped; waits a little for the signal to land.
    char state(char expected) const {
        for (int i = 0; i < 100; ++i) {
            const auto s = testsupport::process_state(pid);
            if (!s || *s == expected) return s.value_or('?');
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return testsupport::process_state(pid).value_or('?');
    }
    std::uint32_t pid = 0;
};

}  // namespace testsupport
