#include "compress/foreground_pause.h"

#include <cstdint>
#include <mutex>

#include "compress/pause_holders.h"
#include "compress/pause_state.h"
#include "ffmpeg/pausable.h"
#include "logs/log.h"

namespace compress {
namespace {

// How many foreground tasks hold the compression frozen; guarded by the
// pause state's lock.
std::uint32_t depth = 0;

}  // namespace

bool pause_for_recording() {
    pause_holders.fetch_add(1);
    auto& pause = pause_state();
    std::lock_guard lock(pause.lock);
    if (pause.pid == 0) return false;
    if (!pause.paused) {
        // A child that is already gone leaves nothing to freeze; the mark is
        // still set so the matching resume stays paired.
        (void)ffmpeg::suspend_process(pause.pid, true);
        pause.frozen = pause.pid;
        pause.paused = true;
        logs::info("сжатие на паузе: считаем то, что важнее");
    }
    ++depth;
    return true;
}

void resume_after_recording(bool paused) {
    for (auto held = pause_holders.load(); held > 0 && !pause_holders.compare_exchange_weak(held, held - 1);) {
    }
    if (!paused) return;
    auto& pause = pause_state();
    std::lock_guard lock(pause.lock);
    if (depth > 0) --depth;
    if (depth > 0 || !pause.paused) return;
    pause.paused = false;
    if (thaw_frozen(pause)) logs::info("сжатие продолжено");
}

}  // namespace compress
