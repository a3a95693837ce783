/*
 * Adds up the processor time of web processes below a given process. One snapshot of /proc is
 * taken first, then each process in it is walked up through its parents to the root, noting
 * whether a web process lay on the way. The walks share that snapshot and read nothing more from
 * /proc.
 */
#include "support/web_process_cpu.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace testsupport {
namespace {

struct ProcStat {
    std::string comm;
    pid_t parent = 0;
    double seconds = 0;
};

// One /proc/<pid>/stat: the name between the parentheses, then fields 4 (the
// parent) and 14, 15 (user and system ticks).
bool read_proc_stat(const std::filesystem::path& file, ProcStat& out) {
    std::string text;
    try {
        std::ifstream in(file);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return false;  // the process ended while its file was read
    }
    // A process name may itself hold parentheses, so the last closing one ends it.
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    out.comm = text.substr(open + 1, close - open - 1);
    // Skipping the parenthesis and the space after it makes the first word read field 3, which is
    // where i starts.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 4) out.parent = static_cast<pid_t>(std::stol(field));
        if (i == 14 || i == 15) ticks += std::stod(field);
    }
    // With 100 ticks a second, 250 user and 50 system ticks give 3 seconds.
    out.seconds = ticks / double(::sysconf(_SC_CLK_TCK));
    return true;
}

std::map<pid_t, ProcStat> all_processes() {
    std::map<pid_t, ProcStat> found;
    std::error_code ec;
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

}  // namespace

double web_process_cpu_seconds(pid_t root) {
    const auto processes = all_processes();
    const auto counted = [&](pid_t pid) {
        bool inside_web = false;
        // The depth limit ends the walk even if the parents in the snapshot form a loop, which
        // entries read at different moments could.
        for (int depth = 0; pid > 1 && depth < 64; ++depth) {
            const auto it = processes.find(pid);
            if (it == processes.end()) return false;
            inside_web = inside_web || is_web_process(it->second);
            // The root is tested after the flag is updated, so a root that is a web process counts
            // too.
            if (pid == root) return inside_web;
            pid = it->second.parent;
        }
        return false;
    };
    double seconds = 0;
    for (const auto& [pid, stat] : processes)
        if (counted(pid)) seconds += stat.seconds;
    return seconds;
}

}  // namespace testsupport
