#pragma once
// The process-wide dictation state: the live engine, whether a run is in
// progress, the run counter and the handle of the latest run.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "live_asr/live_engine.h"

namespace dictation {

// What a starter keeps of its run.
struct ActiveRun {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> latched = std::make_shared<std::atomic<bool>>(false);
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // The slot is reserved while the microphone opens; the lock is not held
    // meanwhile, so a stop or a release never waits for the start.
    bool starting = false;
};

struct Dictation {
    std::shared_ptr<live_asr::LiveAsr> live = std::make_shared<live_asr::LiveAsr>();
    // A run's microphone is open and its session thread has not finished.
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
    // Moves once per run whose microphone opened; its value is the run's id.
    std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::mutex active_lock;
    std::optional<ActiveRun> active;

    // Takes the handle out and raises its stop flag; waits for nothing.
    void request_stop() {
        std::optional<ActiveRun> taken;
        {
            std::lock_guard lock(active_lock);
            taken.swap(active);
        }
        if (taken) taken->stop->store(true);
    }
};

}  // namespace dictation
