#include "overlay/round_shape.h"

#include <algorithm>
#include <cmath>

namespace overlay {
namespace {

// How far the row `from_edge` rows in from the top or bottom edge is pulled in
// by a corner ellipse of this width.
int corner_inset(int from_edge, int ellipse) {
    const double radius = ellipse / 2.0;
    const double dy = radius - (from_edge + 0.5);
    if (radius <= 0 || dy <= 0) return 0;
    return static_cast<int>(std::lround(radius - std::sqrt(std::max(0.0, radius * radius - dy * dy))));
}

}  // namespace

std::vector<lib::ScreenRect> round_rect_rows(const RoundRect& shape, int width, int height) {
    std::vector<lib::ScreenRect> rows;
    const int first = std::max(shape.top, 0);
    const int last = std::min(shape.bottom, height - 1);
    for (int y = first; y <= last; ++y) {
        const int inset = corner_inset(std::min(y - shape.top, shape.bottom - y), shape.ellipse);
        const int left = std::max(shape.left + inset, 0);
        const int right = std::min(shape.right - inset, width - 1);
        if (right < left) continue;
        // Rows of the same span become one rectangle.
        if (!rows.empty() && rows.back().x == left && rows.back().w == right - left + 1 &&
            rows.back().y + rows.back().h == y) {
            ++rows.back().h;
        } else {
            rows.push_back({left, y, right - left + 1, 1});
        }
    }
    return rows;
}

}  // namespace overlay
