#pragma once
// The run loop an editor on Linux asks its frame for: descriptors to watch
// and timers to fire, served by the editor window's loop on the host thread.
#include <chrono>
#include <vector>

#include "vst_host/vst3/ref_counted.h"

namespace vst_host::vst3 {

class RunLoop final : public RefCounted<RunLoop, IRunLoop, kRunLoopIid> {
public:
    using Clock = std::chrono::steady_clock;
    ~RunLoop();

    tresult registerEventHandler(IEventHandler* handler, int fd) override;
    tresult unregisterEventHandler(IEventHandler* handler) override;
    tresult registerTimer(ITimerHandler* handler, std::uint64_t milliseconds) override;
    tresult unregisterTimer(ITimerHandler* handler) override;

    std::vector<int> watched_fds() const;
    // Milliseconds until the next timer is due, at most `limit`.
    int wait_ms(int limit) const;
    // Calls the handlers of the ready descriptors and the due timers.
    void serve(const std::vector<int>& ready_fds);

private:
    struct Watch {
        IEventHandler* handler;
        int fd;
    };
    struct Timer {
        ITimerHandler* handler;
        std::chrono::milliseconds period;
        Clock::time_point due;
    };
    std::vector<Watch> watches_;
    std::vector<Timer> timers_;
};

}  // namespace vst_host::vst3
