#pragma once
// Where the camera bubble goes and what of its place is kept: pure arithmetic
// over the monitors, the saved settings and the window's bounds.
#include <optional>
#include <utility>
#include <vector>

#include "config/config.h"
#include "lib/app.h"

namespace campreview {

struct BubbleGeometry {
    double width = 288;                           // logical pixels, 120…1280
    double height = 162;                          // logical pixels, 108…960
    std::optional<std::pair<int, int>> position;  // outer top-left, physical pixels
};

// recording.camera_preview_{w,h,x,y}: the size clamped, the position only when
// both are finite numbers (rounded, saturated to 32 bits).
BubbleGeometry saved_geometry(const config::Config& settings);

// At the saved point on the first monitor whose work area holds it, pulled in
// to end inside that work area; else 24 logical pixels from the bottom-left
// corner of the work area under the cursor. Nothing without such a monitor.
std::optional<lib::ScreenRect> bubble_bounds(const std::vector<lib::MonitorArea>& monitors,
                                             const BubbleGeometry& geometry, std::pair<int, int> cursor);

// What closing a bubble with these bounds at this scale stores: nothing when
// neither its logical size (by 1 or more) nor its position differs from the
// configured geometry.
std::optional<BubbleGeometry> geometry_to_save(const BubbleGeometry& configured, const lib::ScreenRect& bounds,
                                               double scale);

}  // namespace campreview
