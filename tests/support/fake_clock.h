#pragma once
// A virtual monotonic clock. Manual: sleepers wait until the test advances
// time past their wake-up. Automatic: every sleep or wait moves time forward
// at once, so bounded waits end without real waiting.
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <set>

#include "lib/clock.h"

namespace testsupport {

class FakeClock final : public lib::Clock {
public:
    enum class Mode { Manual, Automatic };
    explicit FakeClock(Mode mode = Mode::Manual) : mode_(mode) {}

    time_point now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void sleep_for(duration d) override {
        std::unique_lock lock(mutex_);
        if (mode_ == Mode::Automatic) {
            now_ += d;
            return;
        }
        const auto wake = now_ + d;
        const auto slot = wakes_.insert(wake);
        changed_.notify_all();
        changed_.wait(lock, [&] { return now_ >= wake; });
        wakes_.erase(slot);
        changed_.notify_all();
    }

    // A real wait of at most 100 ms for a notification; when none comes the
    // whole duration passes in virtual time (automatic mode).
    void wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, duration d) override {
        if (cv.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout && mode_ == Mode::Automatic) {
            std::lock_guard guard(mutex_);
            now_ += d;
        }
    }

    void advance(duration d) {
        std::lock_guard lock(mutex_);
        now_ += d;
        changed_.notify_all();
    }

    duration elapsed() {
        std::lock_guard lock(mutex_);
        return now_ - start_;
    }

    // Waits (really, at most 5 s) until exactly `n` threads sleep on this
    // clock with their wake-up still ahead. A sleeper whose time has come but
    // which has not run yet is not counted, so an advance is always followed
    // by the sleepers' reaction before the test goes on.
    bool wait_for_sleepers(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
            const bool none_due = wakes_.empty() || *wakes_.begin() > now_;
            return none_due && std::ssize(wakes_) == n;
        });
    }

private:
    Mode mode_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const time_point start_ = time_point{} + std::chrono::hours(1);
    time_point now_ = start_;
    std::multiset<time_point> wakes_;  // one per sleeping thread
};

}  // namespace testsupport
