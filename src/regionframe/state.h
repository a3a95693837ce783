#pragma once
// The rectangle being recorded (for the frame and the call pill), where code
// last put the call pill beside it, and the geometry that places the pill.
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

// Where code last put the call pill beside the region.
struct CallPlacement {
    std::int32_t x = 0, y = 0;
};
std::optional<CallPlacement> call_placement();
void set_call_placement(const std::optional<CallPlacement>& placement);

struct MonitorLayout {
    std::vector<lib::MonitorArea> monitors;
    std::optional<lib::MonitorArea> fallback;  // the primary, else the first
};
MonitorLayout monitor_layout(lib::App& app);

// The monitor holding the rectangle's centre (right and bottom edges out),
// else the one it overlaps most (the later on a tie), else none.
std::optional<std::size_t> monitor_index_for_rect(const std::vector<lib::ScreenRect>& monitors,
                                                  const lib::ScreenRect& r);

// A window of width × height logical pixels 3 pixels below the rectangle,
// else above it, else over its lower edge, centred on it (or with its right
// edge at `right_edge`, desktop pixels), inside the work area of the
// rectangle's monitor (or the fallback's).
lib::ScreenRect place_below_rect(const lib::ScreenRect& r, double width, double height,
                                 const std::vector<lib::MonitorArea>& monitors, const lib::MonitorArea& fallback,
                                 std::optional<std::int64_t> right_edge = std::nullopt);

// Puts the "call" window beside the recorded region and remembers where;
// none without a region or a monitor. A pill that only changes its size
// keeps its right edge (`right_edge`), where its pause and stop stand.
std::optional<lib::ScreenRect> place_call_beside_region(lib::App& app, double width, double height,
                                                        std::optional<std::int64_t> right_edge = std::nullopt);

}  // namespace overlay
