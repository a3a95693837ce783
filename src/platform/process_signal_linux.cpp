#include "platform/process_signal.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {
namespace {

lib::Status send(std::uint32_t pid, int sig) {
    // pid 0 would signal our own process group.
    if (pid == 0) return lib::fail("нет процесса");
    const auto p = static_cast<pid_t>(pid);
    // Our children lead groups of their own; the whole group is held, so a
    // helper process the tool started is held with it.
    const pid_t target = ::getpgid(p) == p && p != ::getpgrp() ? -p : p;
    if (::kill(target, sig) != 0) return lib::fail(std::string(std::strerror(errno)));
    return {};
}

}  // namespace

lib::Status stop_process(std::uint32_t pid) { return send(pid, SIGSTOP); }
lib::Status continue_process(std::uint32_t pid) { return send(pid, SIGCONT); }

}  // namespace platform
