/*
 * Keeps the descriptors and timers an editor registers and calls their handlers when the host's
 * loop asks. A loop would watch watched_fds(), sleep for at most wait_ms() and pass the ready
 * descriptors to serve(). Every entry holds one reference to its handler, given back on
 * unregistering or destruction.
 */
#include "vst_host/vst3/run_loop.h"

#include <algorithm>

namespace vst_host::vst3 {

RunLoop::~RunLoop() {
    for (auto& w : watches_) w.handler->release();
    for (auto& t : timers_) t.handler->release();
}

tresult RunLoop::registerEventHandler(IEventHandler* handler, int fd) {
    if (!handler || fd < 0) return kInvalidArgument;
    // Taken per registration, so a handler registered for two descriptors holds two references.
    handler->addRef();
    watches_.push_back({handler, fd});
    return kResultOk;
}

tresult RunLoop::unregisterEventHandler(IEventHandler* handler) {
    if (!handler) return kInvalidArgument;
    // Removes every descriptor of this handler and releases once per entry; an unknown handler
    // still yields kResultOk.
    std::erase_if(watches_, [handler](const Watch& w) {
        if (w.handler != handler) return false;
        w.handler->release();
        return true;
    });
    return kResultOk;
}

tresult RunLoop::registerTimer(ITimerHandler* handler, std::uint64_t milliseconds) {
    // A zero period is refused, since such a timer would always be due and wait_ms would keep
    // returning 0.
    if (!handler || milliseconds == 0) return kInvalidArgument;
    handler->addRef();
    const std::chrono::milliseconds period(milliseconds);
    timers_.push_back({handler, period, Clock::now() + period});
    return kResultOk;
}

tresult RunLoop::unregisterTimer(ITimerHandler* handler) {
    if (!handler) return kInvalidArgument;
    std::erase_if(timers_, [handler](const Timer& t) {
        if (t.handler != handler) return false;
        t.handler->release();
        return true;
    });
    return kResultOk;
}

std::vector<int> RunLoop::watched_fds() const {
    std::vector<int> fds;
    for (const auto& w : watches_) fds.push_back(w.fd);
    return fds;
}

int RunLoop::wait_ms(int limit) const {
    const auto now = Clock::now();
    int wait = limit;
    for (const auto& t : timers_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now).count();
        // An overdue timer counts as 0, not as a negative wait: with limit 50 and timers at 12 and
        // -3 ms the result is 0.
        wait = std::min<int>(wait, static_cast<int>(std::max<long long>(left, 0)));
    }
    return wait;
}

void RunLoop::serve(const std::vector<int>& ready_fds) {
    // Handlers may register or unregister while called: work on copies.
    const auto watches = watches_;
    for (const auto& w : watches) {
        if (std::find(ready_fds.begin(), ready_fds.end(), w.fd) == ready_fds.end()) continue;
        // Keeps a handler that unregisters itself inside onFDIsSet alive until the call returns.
        w.handler->addRef();
        w.handler->onFDIsSet(w.fd);
        w.handler->release();
    }
    const auto now = Clock::now();
    // Due handlers are collected first, because onTimer may change timers_ and invalidate the loop
    // over it.
    std::vector<ITimerHandler*> due;
    for (auto& t : timers_) {
        if (t.due > now) continue;
        // Counted from now, so missed periods are not made up: period 20, due at 100 and served at
        // 170 fires once, then at 190.
        t.due = now + t.period;
        t.handler->addRef();
        due.push_back(t.handler);
    }
    for (auto* handler : due) {
        handler->onTimer();
        handler->release();
    }
}

}  // namespace vst_host::vst3
