#pragma once
// What both modes of the history bench share: entries of real size
// (support/long_history.h) and the timing of one piece of work, wall and CPU.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/long_history.h"

namespace history_bench {

namespace fs = std::filesystem;
using nlohmann::json;

using testsupport::entry_file;
using testsupport::entry_source;
using testsupport::kCommonWord;
using testsupport::kFirstEntrySecond;
using testsupport::kRareWord;
using testsupport::write_long_history;
using testsupport::write_long_history_entry;

// An entry spread over the history for the k-th delete.
inline int victim_of(int k, int count) { return (k * 7919 + 11) % count; }

// CPU time of this process: on a busy machine wall time mostly measures the wait
// for a processor, so both are printed.
inline double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Timing {
    double wall = 0;
    double cpu = 0;
};

inline Timing ms(const std::function<void()>& body) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_ms();
    body();
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
            cpu_ms() - cpu_start};
}

inline Timing median_of(const std::vector<Timing>& runs) {
    if (runs.empty()) return {};
    std::vector<double> wall, cpu;
    for (const auto& t : runs) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

// The least and the most wall time of the runs: a shared machine's spread.
inline std::string wall_spread(const std::vector<Timing>& runs) {
    if (runs.empty()) return "-";
    const auto [least, most] = std::minmax_element(runs.begin(), runs.end(),
                                                   [](const Timing& a, const Timing& b) { return a.wall < b.wall; });
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.0f-%.0f", least->wall, most->wall);
    return buf;
}

inline std::string cell(const Timing& t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.1f/%.1f", t.wall, t.cpu);
    return buf;
}

// The fresh-process mode: each figure timed in a process of its own, as the
// program's start is; `cold` drops the page cache before each.
int run_fresh(const std::vector<int>& counts, bool cold);

// The side of that mode that runs in the new process: the arguments after
// "--child".
int run_child(const std::vector<std::string>& args);

}  // namespace history_bench
