#include "audio_in/levels.h"

namespace levels {

MicMonitorSlot& mic_monitor_slot() {
    static MicMonitorSlot slot;
    return slot;
}

SysMonitorSlot& sys_monitor_slot() {
    static SysMonitorSlot slot;
    return slot;
}

void stop_mic_monitor() {
    auto& slot = mic_monitor_slot();
    std::lock_guard lock(slot.lock);
    std::optional<CaptureStop> capture;
    capture.swap(slot.capture);
    // A capture thread that crashed reports an error; stopping goes on regardless.
    if (capture && *capture) (void)(*capture)();
}

void stop_sys_monitor() {
    auto& slot = sys_monitor_slot();
    std::lock_guard lock(slot.lock);
    auto running = std::move(slot.running);
    slot.running.reset();
    if (!running) return;
    if (running->second) running->second->store(true);
    if (running->first) (void)running->first();
}

}  // namespace levels
