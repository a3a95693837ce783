#pragma once
// The running dictation and the live engine it uses.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "live_asr/live_engine.h"

namespace dictation {

struct Session;

struct ActiveDictation {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Session> session;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

struct Dictation {
    std::shared_ptr<live_asr::LiveEngine> live;
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> session_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::mutex active_lock;
    std::optional<ActiveDictation> active;

    // Takes the active record out and raises its stop flag.
    void request_stop() {
        std::optional<ActiveDictation> taken;
        {
            std::lock_guard lock(active_lock);
            taken.swap(active);
        }
        if (taken) taken->stop->store(true);
    }
};

}  // namespace dictation
