/*
 * Runs one X connection on a detached thread that alternates between X events and jobs queued by
 * other threads. post queues a job and writes a byte to a pipe, which wakes the poll in loop. When
 * serving ends, loop clears the running flag, calls on_end and runs the leftover jobs, in that
 * order.
 */
#include "platform/x11_served.h"

#include <poll.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "platform/thread_name.h"

namespace platform::x11 {

ServedLink::~ServedLink() {
    // Must come before the link's own destructor, which would otherwise try to close the dead
    // connection.
    if (dead_) link_.abandon();
    for (const int fd : wake_)
        if (fd >= 0) ::close(fd);
}

bool ServedLink::begin(const char* thread_name, std::shared_ptr<void> keep, std::function<void(XEvent&)> on_event,
                       std::function<void()> on_end) {
    if (!link_.ok() || pipe(wake_) != 0) return false;
    // A display that goes away ends this thread, not the program.
    XSetIOErrorExitHandler(link_.display(), on_io_error, this);
    XFlush(link_.display());
    // Set before the thread starts, so it cannot overwrite the false that loop stores at its end.
    running_ = true;
    std::thread([this, thread_name, keep = std::move(keep), on_event = std::move(on_event),
                 on_end = std::move(on_end)] {
        set_thread_name(thread_name);
        loop(on_event, on_end);
    }).detach();
    return true;
}

void ServedLink::post(std::function<void()> job) {
    {
        std::lock_guard lock(jobs_lock_);
        jobs_.push_back(std::move(job));
    }
    const char byte = 1;
    (void)!write(wake_[1], &byte, 1);
}

void ServedLink::loop(const std::function<void(XEvent&)>& on_event, const std::function<void()>& on_end) {
    Display* d = link_.display();
    while (!dead_ && !quit_) {
        // Events Xlib has already read into its queue would not wake poll, so the queue is emptied
        // first.
        while (!dead_ && XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            on_event(event);
        }
        if (dead_ || quit_) break;
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & POLLIN) {
            char buf[64];
            (void)!read(wake_[0], buf, sizeof buf);
        }
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard lock(jobs_lock_);
            // Swapped out so jobs run without the lock and may themselves call post.
            jobs.swap(jobs_);
        }
        for (auto& job : jobs) job();
    }
    running_ = false;
    if (on_end) on_end();
    // Work that came too late answers that the connection is gone.
    std::deque<std::function<void()>> late;
    {
        std::lock_guard lock(jobs_lock_);
        late.swap(jobs_);
    }
    for (auto& job : late) job();
    if (!dead_) link_.close();
}

void ServedLink::on_io_error(Display*, void* self) { static_cast<ServedLink*>(self)->dead_ = true; }

}  // namespace platform::x11
