#pragma once
// WebKit's web processes of a program and what they spend, read from /proc:
// a page's processor time and memory, apart from the program that shows it;
// and the other programs it started.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// utime + stime so far, in seconds, of every WebKitWebProcess descending from
// `root` and of the processes it started.
double web_process_cpu_seconds(pid_t root);

// utime + stime so far, in seconds, of `root` and every process descending
// from it (those still there).
double tree_cpu_seconds(pid_t root);

// utime + stime so far, in seconds, of process `pid` alone (its threads,
// not its children); 0 once it is gone.
double process_cpu_seconds(pid_t pid);

// How long so far the main thread of process `pid` ran on a processor, and
// how long it waited, ready to run, for one other threads held (the kernel's
// schedstat); zero when unknown.
struct ThreadTimes {
    std::chrono::nanoseconds ran{0};
    std::chrono::nanoseconds waited{0};
};
ThreadTimes main_thread_times(pid_t pid);

// How long so far every thread of process `pid` but its main one and
// `besides` ran on a processor (the kernel's schedstat); zero when unknown.
std::chrono::nanoseconds other_threads_ran(pid_t pid, pid_t besides);

// How long, from `from` to `to` (ms of any one clock), at least one of the
// spans waited: a moment two threads waited together counts once.
double covered_ms(std::vector<std::pair<double, double>> spans, double from, double to);

// Every WebKitWebProcess descending from `root`; finding them reads every
// process's /proc entry.
std::vector<pid_t> web_processes(pid_t root);

// The command lines (arguments joined by spaces) of the processes named
// `name` that `root` started itself.
std::vector<std::string> child_command_lines(pid_t root, const std::string& name);

// The resident memory in bytes of these processes together (those still there).
double resident_bytes(const std::vector<pid_t>& processes);

}  // namespace testsupport
