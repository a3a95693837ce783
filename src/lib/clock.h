#pragma once
// Monotonic time and waiting, behind an interface so the close handshake and
// the exit tasks can be driven by a virtual clock in tests.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace lib {

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    virtual time_point now() = 0;
    virtual void sleep_for(duration d) = 0;
    // Waits on `cv` with `lock` held for at most `d`; may return early.
    virtual void wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, duration d) = 0;
};

// The steady clock of the system.
Clock& steady_clock();

// Milliseconds since 1970 on the wall clock; 0 for a clock set before then.
std::uint64_t unix_ms();

}  // namespace lib
