#include "offload/in_turn.h"

#include <mutex>
#include <system_error>

#include "lib/channel.h"
#include "lib/panic.h"
#include "lib/threads.h"
#include "offload/offload.h"

namespace offload {
namespace {

struct Turns {
    std::mutex start_lock;
    bool started = false;
    lib::Channel<std::function<void()>> work;
};

// Never destroyed: its thread waits on it for as long as the process runs.
Turns& turns() {
    static auto* t = new Turns;
    return *t;
}

void serve() {
    while (auto next = turns().work.recv()) {
        // A piece that throws leaves the queue to the next one.
        try {
            (*next)();
        } catch (...) {
            (void)body_failed(lib::report_exception(std::current_exception()));
        }
    }
}

}  // namespace

bool run_in_turn(std::function<void()> work) {
    Turns& t = turns();
    {
        std::lock_guard guard(t.start_lock);
        if (!t.started) {
            try {
                lib::spawn_thread("vl-in-turn", serve).detach();
            } catch (const std::system_error&) {
                return false;
            }
            t.started = true;
        }
    }
    return t.work.send(std::move(work));
}

}  // namespace offload
