#include "overlay/round_shape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace {

using lib::ScreenRect;

// The smallest rectangle around a set of rows.
ScreenRect round_rows_bounding(const std::vector<ScreenRect>& rows) {
    int left = std::numeric_limits<int>::max(), top = left, right = std::numeric_limits<int>::min(), bottom = right;
    for (const auto& r : rows) {
        left = std::min(left, r.x);
        top = std::min(top, r.y);
        right = std::max(right, r.x + r.w);
        bottom = std::max(bottom, r.y + r.h);
    }
    return {left, top, right - left, bottom - top};
}

TEST(OverlayRoundShape, RowsStayInsideTheWindowAndCutTheCorners) {
    const auto bar = overlay::round_rect_rows({0, 256, 588, 316, 16}, 588, 316);
    EXPECT_EQ(round_rows_bounding(bar), (ScreenRect{0, 256, 588, 60}));
    // The top row is pulled in at both corners, the middle rows span the window.
    EXPECT_EQ(bar.front().y, 256);
    EXPECT_GT(bar.front().x, 0);
    // Symmetric about the region's right edge, one past the window's (cut off).
    EXPECT_EQ(bar.front().x + bar.front().w, 588 + 1 - bar.front().x);
    int covered = 0;
    for (const auto& row : bar) covered += row.h;
    EXPECT_EQ(covered, 60);
    const auto middle = std::find_if(bar.begin(), bar.end(), [](const ScreenRect& r) { return r.x == 0; });
    ASSERT_NE(middle, bar.end());
    EXPECT_EQ(middle->w, 588);

    // No corner: one rectangle, inclusive of its right and bottom edges.
    EXPECT_EQ(overlay::round_rect_rows({10, 20, 19, 29, 0}, 100, 100), (std::vector<ScreenRect>{{10, 20, 10, 10}}));
    // Entirely outside: nothing.
    EXPECT_TRUE(overlay::round_rect_rows({200, 200, 300, 300, 8}, 100, 100).empty());
}

}  // namespace
