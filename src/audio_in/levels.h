#pragma once
// The microphone and system-sound level monitors: each a running capture in a
// slot of its own, started by the pages and stopped here or at close.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "lib/result.h"

namespace levels {

// Stops a running capture: raises its stop flag and waits for its thread.
using CaptureStop = std::function<lib::Status()>;

struct MicMonitorSlot {
    std::mutex lock;
    std::optional<CaptureStop> capture;
};

struct SysMonitorSlot {
    std::mutex lock;
    // The capture and the stop flag of the thread that emits its levels.
    std::optional<std::pair<CaptureStop, std::shared_ptr<std::atomic<bool>>>> running;
};

MicMonitorSlot& mic_monitor_slot();
SysMonitorSlot& sys_monitor_slot();

// Bodies of "mic_monitor_stop" and "sys_monitor_stop"; stopping an empty slot does nothing.
void stop_mic_monitor();
void stop_sys_monitor();

}  // namespace levels
