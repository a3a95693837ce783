/*
 * Keeps one process-wide pause record and thaws the child noted there, provided it is still
 * registered as pausable.
 */
#include "compress/pause_state.h"

#include <algorithm>

#include "ffmpeg/pausable.h"

namespace compress {

PauseState& pause_state() {
    static PauseState state;
    return state;
}

bool thaw_frozen(PauseState& pause) {
    const std::uint32_t pid = pause.frozen;
    // Cleared before the checks, so a repeated call finds 0 and thaws nothing.
    pause.frozen = 0;
    if (pid == 0) return false;
    const auto live = ffmpeg::pausable_snapshot();
    if (std::find(live.begin(), live.end(), pid) == live.end()) return false;
    (void)ffmpeg::suspend_process(pid, false);
    return true;
}

}  // namespace compress
