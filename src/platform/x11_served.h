#pragma once
// A connection of our own served on a thread of its own: its X events go to a
// handler, and work from other threads runs there between events, so Xlib is
// only ever called from that thread. Only platform sources include this header.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/x11_link.h"

namespace platform::x11 {

class ServedLink {
public:
    ServedLink() = default;
    ~ServedLink();
    ServedLink(const ServedLink&) = delete;
    ServedLink& operator=(const ServedLink&) = delete;

    Link& link() { return link_; }
    // Serves until `stop_serving` or the display's end; `keep` holds the owner
    // of this connection alive meanwhile. `on_end` runs on the thread once
    // serving stopped, before late work is run. False: nothing started.
    bool begin(const char* thread_name, std::shared_ptr<void> keep, std::function<void(XEvent&)> on_event,
               std::function<void()> on_end);
    bool running() const { return running_; }
    bool dead() const { return dead_; }
    // Queues work for the thread. Work posted after it stopped still runs
    // (with `running()` false), so a waiting caller always gets its answer.
    void post(std::function<void()> job);
    // From the thread: the loop ends after this round.
    void stop_serving() { quit_ = true; }

private:
    void loop(const std::function<void(XEvent&)>& on_event, const std::function<void()>& on_end);
    static void on_io_error(Display*, void* self);

    Link link_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> running_{false};
    std::atomic<bool> dead_{false};
    std::atomic<bool> quit_{false};
    std::mutex jobs_lock_;
    std::deque<std::function<void()>> jobs_;
};

}  // namespace platform::x11
