/*
 * Turns the session-ending signals into one call on an ordinary thread, with a pipe between the
 * two. The handler writes the signal's number into the pipe; a detached thread blocks on the other
 * end, reads that byte and runs the callback, where locks and allocation are allowed.
 */
#include "platform/session_end.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace platform {
namespace {

int g_wake[2] = {-1, -1};
std::atomic<int> g_received{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Async-signal-safe only: an atomic, write and _exit.
void on_signal(int signal) {
    // The old count is 0 for the first signal only; a second one, if SIGINT (2), exits with 130.
    if (g_received.fetch_add(1) > 0) ::_exit(128 + signal);
    // The handler can interrupt code between a failed call and its look at errno.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!::write(g_wake[1], &number, 1);
    errno = saved;
}

}  // namespace

void on_session_end(std::function<void(int signal)> road) {
    if (::pipe2(g_wake, O_CLOEXEC) != 0) return;
    std::thread([road = std::move(road)] {
        unsigned char number = 0;
        for (;;) {
            const ssize_t n = ::read(g_wake[0], &number, 1);
            if (n == 1) break;
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        road(number);
    }).detach();
    // Installed last, so a handler never runs before the pipe exists.
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &action, nullptr);
}

std::string signal_name(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGINT:
            return "SIGINT";
        default:
            return "сигнал " + std::to_string(signal);
    }
}

}  // namespace platform
