/*
 * Runs xcompmgr as a child process tied to the object's life. The constructor forks, then polls
 * until the platform layer reports compositing; the destructor ends the child with SIGTERM and
 * reaps it.
 */
#include "support/compositor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/compositing.h"

namespace testsupport {

Compositor::Compositor() {
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        ::execlp("xcompmgr", "xcompmgr", nullptr);
        ::_exit(127);
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!platform::x_compositing().value_or(false)) {
        // WNOHANG only peeks: a child that is already gone, say with 127 because xcompmgr is not
        // installed, ends the wait early.
        if (std::chrono::steady_clock::now() > give_up || ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            ::kill(pid_, SIGTERM);
            throw std::runtime_error("xcompmgr did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Compositor::~Compositor() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

}  // namespace testsupport
