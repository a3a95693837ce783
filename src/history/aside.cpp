#include "history/aside.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include <simdjson.h>

#include "platform/process.h"

namespace history {
namespace {

struct Aside {
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
    int standing = 0;  // runs that last until the process ends
    bool held = false;
    bool ending = false;    // the process is ending
    bool settling = false;  // a test's end waits for the runs
};

// Never destroyed: a run still going at the end reports to it.
Aside& aside() {
    static auto* a = new Aside;
    return *a;
}

// Lets held work go, ends every pause with `flag` set, and waits until the
// runs, the standing ones too when asked, are over.
void end_pauses_and_wait(bool Aside::*flag, bool standing_too) {
    Aside& a = aside();
    std::unique_lock guard(a.lock);
    a.held = false;
    a.*flag = true;
    a.changed.notify_all();
    a.changed.wait(guard, [&] { return a.running == 0 && (!standing_too || a.standing == 0); });
}

void wait_for_runs() { end_pauses_and_wait(&Aside::ending, true); }

// The end of the process runs its handlers in the reverse order of their
// registration, the destructors of static objects among them: registered
// once the parser library has made its objects, which every run uses, the
// wait comes before they are destroyed. (A run that outlived them ended the
// process with "pure virtual method called".)
void wait_at_exit() {
    static const bool registered = [] {
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        const auto parsed = parser.parse(simdjson::padded_string(std::string_view("{}"))).get(root);
        (void)parsed;
        return std::atexit(wait_for_runs) == 0;
    }();
    (void)registered;
}

void finished() {
    Aside& a = aside();
    std::lock_guard guard(a.lock);
    --a.running;
    a.changed.notify_all();
}

// Counts the run as over however its work ends.
struct Finished {
    Finished() = default;
    Finished(const Finished&) = delete;
    Finished& operator=(const Finished&) = delete;
    ~Finished() { finished(); }
};

}  // namespace

void run_aside(std::function<void()> work) {
    wait_at_exit();
    Aside& a = aside();
    {
        std::lock_guard guard(a.lock);
        ++a.running;
    }
    try {
        std::thread([work = std::move(work)] {
            const Finished done;
            Aside& a = aside();
            {
                std::unique_lock guard(a.lock);
                a.changed.wait(guard, [&] { return !a.held; });
            }
            work();
        }).detach();
    } catch (...) {
        finished();
        throw;
    }
}

void run_standing(std::function<void()> work) {
    wait_at_exit();
    Aside& a = aside();
    {
        std::lock_guard guard(a.lock);
        ++a.standing;
    }
    const auto stood = [] {
        Aside& a = aside();
        std::lock_guard guard(a.lock);
        --a.standing;
        a.changed.notify_all();
    };
    try {
        std::thread([work = std::move(work), stood] {
            work();
            stood();
        }).detach();
    } catch (...) {
        stood();
        throw;
    }
}

void run_lowered(const std::function<void()>& work) {
    try {
        std::thread([&work] {
            platform::lower_this_thread_priority();
            work();
        }).join();
    } catch (const std::system_error&) {
        work();
    }
}

bool pause_aside(std::chrono::nanoseconds time) {
    Aside& a = aside();
    std::unique_lock guard(a.lock);
    return !a.changed.wait_for(guard, time, [&] { return a.ending || a.settling; });
}

void wait_aside() {
    Aside& a = aside();
    std::unique_lock guard(a.lock);
    a.changed.wait(guard, [&] { return a.running == 0; });
}

void settle_aside() {
    end_pauses_and_wait(&Aside::settling, false);
    Aside& a = aside();
    std::lock_guard guard(a.lock);
    a.settling = false;
}

void hold_aside(bool held) {
    Aside& a = aside();
    {
        std::lock_guard guard(a.lock);
        a.held = held;
    }
    a.changed.notify_all();
}

}  // namespace history
