/*
 * Computes the panel's place on a monitor and the rounded parts of it that take the mouse, and
 * reads the page's list rectangle from JSON. Logical lengths are multiplied by the monitor's
 * scale, then rounded and clamped before they become integers. Malformed JSON is reported by
 * exceptions, while the geometry functions bring out-of-range numbers to the nearest limit.
 */
#include "capture/panel_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace capture {
namespace {

constexpr double kPanelWidth = 588;
constexpr double kPanelHeight = 316;
constexpr double kBottomMargin = 28;
constexpr double kBarHeight = 60;
constexpr double kBarCorner = 32;
constexpr double kListCorner = 24;

// Accepts integers and floats; text, booleans and null throw, with the field named in the message.
double number_at(const nlohmann::json& value, const char* what) {
    if (!value.is_number()) throw std::invalid_argument(std::string("invalid type: `") + what + "` is not a number");
    return value.get<double>();
}

}  // namespace

void from_json(const nlohmann::json& j, ListRect& rect) {
    if (j.is_array()) {
        if (j.size() != 4) throw std::invalid_argument("invalid length " + std::to_string(j.size()) + ", expected 4");
        // The four values are read in order before the assignment, so the first bad one is
        // reported and a throw leaves rect unchanged.
        rect = {number_at(j[0], "x"), number_at(j[1], "y"), number_at(j[2], "w"), number_at(j[3], "h")};
        return;
    }
    if (!j.is_object()) throw std::invalid_argument("invalid type: expected a record {x, y, w, h}");
    const auto member = [&](const char* key) {
        const auto it = j.find(key);
        if (it == j.end()) throw std::invalid_argument(std::string("missing field `") + key + "`");
        return number_at(*it, key);
    };
    rect = {member("x"), member("y"), member("w"), member("h")};
}

int to_int(double value) {
    // Tested first because clamp passes NaN on and casting it is undefined. The cast drops the
    // fraction, so 2.9 gives 2; callers round, floor or ceil beforehand as they need.
    if (std::isnan(value)) return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<int>(std::clamp(value, lo, hi));
}

int round_px(double value) { return to_int(std::round(value)); }

lib::ScreenRect panel_bounds(const lib::MonitorArea& monitor) {
    const double s = monitor.scale;
    const auto size = [&](double logical) {
        // The upper limit is the largest unsigned 32-bit value, which does not fit a 32-bit int,
        // hence the 64-bit result.
        return static_cast<std::int64_t>(std::clamp(std::round(logical * s), 0.0, 4294967295.0));
    };
    const std::int64_t w = size(kPanelWidth);
    const std::int64_t h = size(kPanelHeight);
    const std::int32_t margin = round_px(kBottomMargin * s);
    const auto& work = monitor.work;
    // 32-bit arithmetic as the placement has always been done, division toward zero.
    const auto x = static_cast<std::int32_t>(work.x + static_cast<std::int32_t>(work.w - w) / 2);
    // For a 1920 × 1040 work area at 0, 0 and scale 1, x is (1920 - 588) / 2 = 666 and y is 1040 -
    // (28 + 316) = 696.
    const auto y = static_cast<std::int32_t>(work.y + work.h - (margin + static_cast<std::int32_t>(h)));
    return {x, y, static_cast<int>(w), static_cast<int>(h)};
}

std::vector<overlay::RoundRect> panel_shape(int width, int height, double scale, const std::optional<ListRect>& list) {
    std::vector<overlay::RoundRect> shape;
    const int bar = std::min(height, round_px(kBarHeight * scale));
    // The bar spans the full width at the bottom. At scale 1.5 in a window 474 high it is 90 high,
    // starts at 384 and has a corner value of 48 / 2 = 24.
    shape.push_back({0, height - bar, width, height, round_px(kBarCorner * scale) / 2});
    // A NaN width or height fails these comparisons too, and then only the bar is returned.
    if (list && list->w > 0 && list->h > 0) {
        // The near edges are rounded down and the far ones up, so partly covered pixels belong to
        // the list: x = 10.5 and w = 100 at scale 1.25 give 13 to 139.
        const int left = std::clamp(to_int(std::floor(list->x * scale)), 0, std::max(0, width));
        const int top = std::clamp(to_int(std::floor(list->y * scale)), 0, std::max(0, height));
        // Using left as the lower limit keeps the rectangle from turning inside out: a list beyond
        // the window shrinks to zero width at its edge. The max keeps clamp's limits in order.
        const int right = std::clamp(to_int(std::ceil((list->x + list->w) * scale)), left, std::max(left, width));
        const int bottom = std::clamp(to_int(std::ceil((list->y + list->h) * scale)), top, std::max(top, height));
        shape.push_back({left, top, right, bottom, round_px(kListCorner * scale) / 2});
    }
    return shape;
}

}  // namespace capture
