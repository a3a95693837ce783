#include "platform/process_signal.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {
namespace {

lib::Status send(std::uint32_t pid, int sig) {
    // pid 0 would signal our own process group.
    if (pid == 0) return lib::fail("нет процесса");
    if (::kill(static_cast<pid_t>(pid), sig) != 0) return lib::fail(std::string(std::strerror(errno)));
    return {};
}

}  // namespace

lib::Status stop_process(std::uint32_t pid) { return send(pid, SIGSTOP); }
lib::Status continue_process(std::uint32_t pid) { return send(pid, SIGCONT); }

}  // namespace platform
