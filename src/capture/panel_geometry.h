#pragma once
// Where the capture panel goes and which parts of it take the mouse: pure
// arithmetic on physical pixels and the monitor's scale factor.
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app.h"
#include "overlay/round_shape.h"

namespace capture {

// The page's open device list, in CSS pixels of the panel window.
struct ListRect {
    double x = 0, y = 0, w = 0, h = 0;
};
// An object {x, y, w, h} (other keys ignored) or an array [x, y, w, h] of numbers.
void from_json(const nlohmann::json& j, ListRect& rect);

// Float to int: saturating at the 32-bit range, NaN as 0.
int to_int(double value);
// Rounding to the nearest integer, halves away from zero, then to_int.
int round_px(double value);

// 588 × 316 logical pixels centred on the work area, 28 above its bottom.
lib::ScreenRect panel_bounds(const lib::MonitorArea& monitor);

// The bar's rounded rectangle and, when the list has a positive size, the list's.
std::vector<overlay::RoundRect> panel_shape(int width, int height, double scale, const std::optional<ListRect>& list);

}  // namespace capture
