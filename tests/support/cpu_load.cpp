/*
 * Forks busy-looping children pinned to a set of processors and can move another process onto the
 * same set. The constructor fills loaded_ before the first fork, because the children and crowd()
 * both use that mask.
 */
#include "support/cpu_load.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport {

CpuLoad::CpuLoad(unsigned processors, unsigned loops) {
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) throw std::runtime_error("sched_getaffinity");
    CPU_ZERO(&loaded_);
    // With processors 2, 3 and 5 allowed and two asked for, the mask becomes {2, 3}.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < static_cast<int>(processors); ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &loaded_);
            ++taken;
        }
    for (unsigned i = 0; i < loops; ++i) {
        const pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("fork");
        // The child never leaves this block. It gets SIGKILL when the thread that forked it ends,
        // so that thread must outlive the load.
        if (pid == 0) {
            // Only system calls and a spin here: the parent has threads.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::sched_setaffinity(0, sizeof loaded_, &loaded_);
            volatile unsigned long spins = 0;
            for (;;) spins = spins + 1;
        }
        loops_.push_back(pid);
    }
}

namespace {
unsigned allowed_processors() {
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) throw std::runtime_error("sched_getaffinity");
    return static_cast<unsigned>(CPU_COUNT(&allowed));
}
}  // namespace

CpuLoad::CpuLoad() : CpuLoad(allowed_processors(), allowed_processors()) {}

unsigned CpuLoad::up_to(unsigned processors) { return std::min(processors, allowed_processors()); }

CpuLoad::~CpuLoad() {
    // Signal all first, then reap, so no loop runs on while another is waited for.
    for (const pid_t pid : loops_) ::kill(pid, SIGKILL);
    for (const pid_t pid : loops_) ::waitpid(pid, nullptr, 0);
}

bool CpuLoad::crowd(pid_t pid, int nice) const {
    std::error_code ec;
    // Without `any`, a process whose task directory cannot be opened would count as moved.
    bool all = true, any = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        any = true;
        const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
        // The call stands left of &&, so the remaining threads are still tried after a failure.
        all = ::sched_setaffinity(tid, sizeof loaded_, &loaded_) == 0 && all;
        all = ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0 && all;
    }
    return any && all;
}

}  // namespace testsupport
