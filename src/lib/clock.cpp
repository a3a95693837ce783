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

std::uint64_t unix_ms() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace lib
