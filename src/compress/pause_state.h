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
    // The child the pause stopped. The slot may change hands while it is held
    // (a preview copy, the next compression), so the resume thaws this one.
    std::uint32_t frozen = 0;
};

PauseState& pause_state();

// Resumes the child the pause stopped when it is still one of ours (registered
// as pausable, so not yet reaped and its id not reused); clears the record.
// The caller holds the lock. True when a child was thawed.
bool thaw_frozen(PauseState& pause);

}  // namespace compress
