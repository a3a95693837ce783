#pragma once
// What the capture windows share: the open pick (one pick window per monitor
// and what lies under the mouse), its generation counter, and the rule that
// recognises the numbered labels of pick and region windows.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.h"

namespace capture {

struct PickTarget {
    std::string label;  // "capture-pick-<position in the monitor list>"
    std::int32_t x = 0, y = 0;
    std::uint32_t w = 0, h = 0;
    double scale = 1.0;
    double top = 0.0;  // CSS pixels above the work area (a panel docked at the top)
    // The desktop's picture under it when nothing composites: the page shows
    // the windows to pick from on it, as it cannot see through.
    std::shared_ptr<const std::string> backdrop;
};

struct PickHit {
    std::string label;
    std::string sub;
    bool is_screen = false;
    std::uint32_t id = 0;       // screen: the output's index; window: its process
    std::uint64_t window = 0;   // window only: the X window to record
    std::int32_t x = 0, y = 0;  // the rectangle to frame
    std::uint32_t w = 0, h = 0;
    friend bool operator==(const PickHit&, const PickHit&) = default;
};

struct PickState {
    std::optional<std::vector<PickTarget>> targets;  // absent: no pick open
    std::optional<PickHit> last_hover;
    std::uint64_t generation = 0;
    bool screen = false;
};

inline std::atomic<std::uint64_t> PICK_GENERATION{0};

// The process-wide record and its lock, held only to compare, copy, replace or take out.
std::mutex& pick_lock();
PickState& pick_state();

// One target per monitor, in the monitors' order.
std::vector<PickTarget> pick_targets(const std::vector<lib::MonitorArea>& monitors);

// The number of "<prefix><n>" (one leading "+" allowed), else nothing.
std::optional<std::uint64_t> numbered_label(std::string_view label, std::string_view prefix);

}  // namespace capture
