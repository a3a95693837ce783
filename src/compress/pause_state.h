#pragma once
// The background compression frozen for a recording: the mark and the ffmpeg
// child to thaw.
#include <cstdint>
#include <mutex>

namespace compress {

struct PauseState {
    std::mutex lock;
    bool paused = false;    // raised while a recording holds the compression frozen
    std::uint32_t pid = 0;  // the running compression's ffmpeg child; 0 when none
};

PauseState& pause_state();

}  // namespace compress
