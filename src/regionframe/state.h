#pragma once
// The rectangle being recorded (for the frame and the call pill) and the
// monitor that holds a rectangle.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "lib/app.h"

namespace regionframe {

struct RegionState {
    std::uint32_t active = 0;  // 1 while a region is recorded
    std::int32_t x = 0, y = 0;
    std::uint32_t w = 0, h = 0;
    friend bool operator==(const RegionState&, const RegionState&) = default;
};

// Set while a watch for the release of the dragged call pill runs.
inline std::atomic<bool> RELEASE_WATCH{false};

// Stores the region (none: no region, and no release watch counts as
// running); a new value forgets the pill's place.
void set_state(const std::optional<RegionState>& region);
// The region while one is recorded.
std::optional<RegionState> region_state();

}  // namespace regionframe

namespace overlay {

struct MonitorLayout {
    std::vector<lib::MonitorArea> monitors;
    std::optional<lib::MonitorArea> fallback;  // the primary, else the first
};
MonitorLayout monitor_layout(lib::App& app);

// The monitor holding the rectangle's centre (right and bottom edges out),
// else the one it overlaps most (the later on a tie), else none.
std::optional<std::size_t> monitor_index_for_rect(const std::vector<lib::ScreenRect>& monitors,
                                                  const lib::ScreenRect& r);

}  // namespace overlay
