#pragma once
// The top-most keeper: every 750 ms the thread "vl-on-top" raises each
// registered window that is shown, in a fixed order, so that the small
// windows of a recording stay above programs that raise themselves. Windows
// that were closed or hidden are forgotten; the thread ends with the list.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/app.h"

namespace overlay {

struct KeeperEntry {
    std::string label;
    std::uint64_t number = 0;  // registration order, from 1
    std::uint32_t misses = 0;  // passes that found it hidden
    bool seen = false;         // a pass found it shown
};

enum class KeeperStatus : std::uint8_t { Hidden = 0, Raised = 1, Gone = 2 };

struct KeeperReport {
    std::string label;
    std::uint64_t number = 0;
    KeeperStatus status = KeeperStatus::Hidden;
};

// Registers the label anew (an older entry of it goes), keeping the order
// "campreview", "call", the rest; within a class the newest last.
void enroll(std::vector<KeeperEntry>& list, const std::string& label, std::uint64_t number);
// One pass's answer: a window gone, or hidden after it was seen (or 13 times
// before), leaves the list. Reports for an older registration change nothing.
void apply_reports(std::vector<KeeperEntry>& list, const std::vector<KeeperReport>& reports);

// Registers the window, runs a pass at once and starts the thread when needed.
void keep_on_top(lib::App& app, const std::string& label);
// One pass; with `wait`, its answer is applied when it comes within 2 s.
void topmost_step(lib::App& app, bool wait);
void keeper_loop(lib::App& app);

// A copy of the registry.
std::vector<KeeperEntry> kept_windows();

}  // namespace overlay
