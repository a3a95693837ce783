#pragma once
// A busy machine: busy-loop processes spin on a few processors, and a process
// put among them at a lower priority runs short of CPU there. The priority,
// not a crowd of loops, makes it short: the other processes on those
// processors (the rest of a test run) meet only the few loops. Or a machine
// busy all over, as beside a build: a loop on every processor at the
// priority everything else has.
#include <sched.h>
#include <sys/types.h>

#include <vector>

namespace testsupport {

class CpuLoad {
public:
    // `loops` spinning processes on the first `processors` of the allowed ones.
    CpuLoad(unsigned processors, unsigned loops);
    // `processors`, or as many as are allowed where fewer are: a loop on
    // each of them is as busy a machine as that, where more loops would
    // crowd a small one.
    static unsigned up_to(unsigned processors);
    // The loops are killed; a crowded process stays where it was put.
    // One loop on each processor this process may use.
    CpuLoad();
    ~CpuLoad();
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

    // Pins every thread of process `pid` to the loaded processors at niceness
    // `nice` (its later threads inherit both); false when one of them could
    // not be moved.
    bool crowd(pid_t pid, int nice) const;

private:
    cpu_set_t loaded_{};
    std::vector<pid_t> loops_;
};

}  // namespace testsupport
