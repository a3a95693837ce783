/*
 * Measures what a program and its children spend, from /proc. The tree questions take a snapshot
 * of the processes and walk parent links inside it, with a predicate choosing which ones to add
 * up; the questions about one process or its threads read their own entries directly. Processes
 * may end at any moment, so an entry that cannot be read adds nothing instead of failing the test.
 */
#include "support/web_processes.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {
namespace {

struct ProcStat {
    std::string comm;
    pid_t parent = 0;
    double seconds = 0;
    double resident_bytes = 0;
};

// One /proc/<pid>/stat: the name between the parentheses, then fields 4 (the
// parent), 14, 15 (user and system ticks) and 24 (resident pages).
bool read_proc_stat(const std::filesystem::path& file, ProcStat& out) {
    std::string text;
    try {
        std::ifstream in(file);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return false;  // the process ended while its file was read
    }
    // The name may hold spaces and parentheses: for "(a) b)" the first opening and the last
    // closing one give "a) b", and the numbered fields start after it.
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    out.comm = text.substr(open + 1, close - open - 1);
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Counting starts at 3 because the pid and the name, fields 1 and 2, are already behind. A
    // text that ends early leaves the later values at zero.
    for (int i = 3; i <= 24 && fields >> field; ++i) {
        if (i == 4) out.parent = static_cast<pid_t>(std::stol(field));
        if (i == 14 || i == 15) ticks += std::stod(field);
        // The kernel gives pages, not bytes: 1000 pages of 4096 bytes make 4096000.
        if (i == 24) out.resident_bytes = std::stod(field) * double(::sysconf(_SC_PAGESIZE));
    }
    out.seconds = ticks / double(::sysconf(_SC_CLK_TCK));
    return true;
}

std::map<pid_t, ProcStat> all_processes() {
    std::map<pid_t, ProcStat> found;
    std::error_code ec;
    // With ec given, a /proc that cannot be opened yields an empty loop, not an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        ProcStat stat;
        if (read_proc_stat(entry.path() / "stat", stat)) found[static_cast<pid_t>(std::stol(name))] = stat;
    }
    return found;
}

// The kernel keeps 15 characters of a process name.
bool is_web_process(const ProcStat& p) { return p.comm.rfind("WebKitWebProces", 0) == 0; }

// Whether `pid` is `root` or descends from it.
bool descends(const std::map<pid_t, ProcStat>& processes, pid_t root, pid_t pid) {
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        // The root is recognised before any lookup, so it counts as its own descendant.
        if (pid == root) return true;
        const auto it = processes.find(pid);
        if (it == processes.end()) return false;
        pid = it->second.parent;
    }
    return false;
}

// Whether `pid` descends from `root` through a web process (itself one included).
bool inside_web_process(const std::map<pid_t, ProcStat>& processes, pid_t root, pid_t pid) {
    bool inside_web = false;
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        const auto it = processes.find(pid);
        if (it == processes.end()) return false;
        // The flag is raised before the root test, so a web process that is itself the root is
        // taken; a chain that breaks off before the root is not.
        inside_web = inside_web || is_web_process(it->second);
        if (pid == root) return inside_web;
        pid = it->second.parent;
    }
    return false;
}

}  // namespace

double process_cpu_seconds(pid_t pid) {
    ProcStat stat;
    return read_proc_stat(std::filesystem::path("/proc") / std::to_string(pid) / "stat", stat) ? stat.seconds : 0;
}

ThreadTimes main_thread_times(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    long long ran = 0, waited = 0;
    // The file starts with the nanoseconds run and the nanoseconds waited; unless both are read,
    // the two are given as zero.
    if (!(in >> ran >> waited)) return {};
    return {std::chrono::nanoseconds(ran), std::chrono::nanoseconds(waited)};
}

std::chrono::nanoseconds other_threads_ran(pid_t pid, pid_t besides) {
    std::chrono::nanoseconds ran{0};
    std::error_code ec;
    const std::string main = std::to_string(pid), left_out = std::to_string(besides);
    // A thread or the whole process can go during the listing. Stepping with increment(ec) ends
    // the loop then and keeps the sum so far, where ++it would throw.
    for (std::filesystem::directory_iterator it("/proc/" + main + "/task", ec), end; !ec && it != end;
         it.increment(ec)) {
        // Task folders are named by thread id, and the main thread's id equals the pid.
        if (const auto tid = it->path().filename(); tid == main || tid == left_out) continue;
        std::ifstream in(it->path() / "schedstat");
        long long thread_ran = 0;
        if (in >> thread_ran) ran += std::chrono::nanoseconds(thread_ran);
    }
    return ran;
}

double covered_ms(std::vector<std::pair<double, double>> spans, double from, double to) {
    // Sorted by start, the spans need one pass, with `reached` marking how far time is already
    // counted. Spans 0–10, 5–20 and 30–40 seen from 2 to 35 add 8, then 10, then 5: 23 ms.
    std::sort(spans.begin(), spans.end());
    double covered = 0, reached = from;
    for (const auto& [begin, end] : spans) {
        const double b = std::max(begin, reached), e = std::min(end, to);
        if (e > b) covered += e - b;
        // The mark never moves back: after 0–20 a span 5–10 leaves it at 20, so a later 15–25 adds
        // just 5.
        reached = std::max(reached, std::min(end, to));
    }
    return covered;
}

namespace {

// The processor seconds of the processes under `root` that `counts` takes.
template <class Counts>
double cpu_seconds_of(pid_t root, Counts counts) {
    // One snapshot serves both the sum and the parent walks, so the predicate sees the same tree
    // for each process.
    const auto processes = all_processes();
    double seconds = 0;
    for (const auto& [pid, stat] : processes)
        if (counts(processes, root, pid)) seconds += stat.seconds;
    return seconds;
}

}  // namespace

double web_process_cpu_seconds(pid_t root) {
    return cpu_seconds_of(
            root, [](const auto& processes, pid_t top, pid_t pid) { return inside_web_process(processes, top, pid); });
}

double tree_cpu_seconds(pid_t root) {
    return cpu_seconds_of(root,
                          [](const auto& processes, pid_t top, pid_t pid) { return descends(processes, top, pid); });
}

std::vector<pid_t> web_processes(pid_t root) {
    const auto processes = all_processes();
    std::vector<pid_t> found;
    // The first test leaves out helpers that a web process started, which inside_web_process alone
    // would take.
    for (const auto& [pid, stat] : processes)
        if (is_web_process(stat) && inside_web_process(processes, root, pid)) found.push_back(pid);
    return found;
}

std::vector<std::string> child_command_lines(pid_t root, const std::string& name) {
    std::vector<std::string> lines;
    for (const auto& [pid, stat] : all_processes()) {
        // Direct children only. The kernel's name is cut to 15 characters, so a longer `name`
        // matches nothing.
        if (stat.parent != root || stat.comm != name) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Arguments are separated and ended by NUL bytes, so the line normally ends with a space
        // as well.
        std::replace(line.begin(), line.end(), '\0', ' ');
        lines.push_back(std::move(line));
    }
    return lines;
}

double resident_bytes(const std::vector<pid_t>& processes) {
    double bytes = 0;
    for (const pid_t pid : processes) {
        ProcStat stat;
        if (read_proc_stat(std::filesystem::path("/proc") / std::to_string(pid) / "stat", stat))
            bytes += stat.resident_bytes;
    }
    return bytes;
}

}  // namespace testsupport
