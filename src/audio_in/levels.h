#pragma once
// The microphone and computer-sound level meters: each a capture of its own
// at 16 kHz mono in a process-wide slot, reporting the peak as "mic:level" and
// "sys:level" about every 100 ms.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "audio_in/capture.h"
#include "lib/result.h"

namespace levels {

struct MicMonitorSlot {
    std::mutex lock;
    std::optional<audio_in::Capture> capture;
};

struct SysMonitorSlot {
    std::mutex lock;
    // The capture and the stop flag of the thread that emits its levels.
    std::optional<std::pair<audio_in::Capture, std::shared_ptr<std::atomic<bool>>>> running;
};

MicMonitorSlot& mic_monitor_slot();
SysMonitorSlot& sys_monitor_slot();

// Start a monitor, replacing a running one. Error: the capture's start text.
lib::Status start_mic_monitor();
lib::Status start_sys_monitor();

// Bodies of "mic_monitor_stop" and "sys_monitor_stop"; stopping an empty slot does nothing.
void stop_mic_monitor();
void stop_sys_monitor();

// The largest absolute sample, not-a-number samples skipped.
float chunk_peak(std::span<const float> samples);

struct MicLevelState {
    std::mutex lock;
    float held = 0.0f;
    std::chrono::steady_clock::time_point last_emission;
};

// Holds the highest peak and emits "mic:level" once 100 ms have passed since the last.
void mic_level_sink(MicLevelState& state, std::span<const float> chunk);
// Folds the peak into the cell (an atomic maximum of the float's bits).
void sys_level_sink(std::atomic<std::uint32_t>& cell, std::span<const float> chunk);

}  // namespace levels
