#include "lib/clock.h"

#include <thread>

namespace lib {
namespace {

class SteadyClock final : public Clock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(duration d) override { std::this_thread::sleep_for(d); }
    void wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, duration d) override {
        cv.wait_for(lock, d);
    }
};

}  // namespace

Clock& steady_clock() {
    // Never destroyed: detached threads (the live recogniser, timers) still
    // wait on it while the process exits.
    static SteadyClock* const clock = new SteadyClock;
    return *clock;
}

}  // namespace lib
