#include "capture/panel_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using capture::ListRect;
using lib::MonitorArea;
using lib::ScreenRect;

// The smallest rectangle around a set of rows.
ScreenRect bounding(const std::vector<ScreenRect>& rows) {
    int left = std::numeric_limits<int>::max(), top = left, right = std::numeric_limits<int>::min(), bottom = right;
    for (const auto& r : rows) {
        left = std::min(left, r.x);
        top = std::min(top, r.y);
        right = std::max(right, r.x + r.w);
        bottom = std::max(bottom, r.y + r.h);
    }
    return {left, top, right - left, bottom - top};
}

TEST(CapturePanelGeometry, PlacedAtTheBottomCentreOfTheWorkArea) {
    const struct {
        MonitorArea monitor;
        ScreenRect placed;
    } cases[] = {
            {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}, {666, 696, 588, 316}},
            {{{0, 0, 2560, 1440}, {0, 0, 2560, 1380}, 1.5}, {839, 864, 882, 474}},
            // A second monitor to the right, its panel on a left dock's remainder.
            {{{1920, 0, 1280, 1024}, {1968, 0, 1232, 1024}, 1.0}, {2290, 680, 588, 316}},
            // A work area narrower than the panel: centred all the same, hanging out both sides.
            {{{0, 0, 500, 400}, {0, 0, 500, 400}, 1.0}, {-44, 56, 588, 316}},
    };
    for (const auto& c : cases) EXPECT_EQ(capture::panel_bounds(c.monitor), c.placed) << c.monitor.scale;
}

TEST(CapturePanelGeometry, ShapeIsTheBarAndTheOpenList) {
    const struct {
        int w, h;
        double scale;
        std::optional<ListRect> list;
        std::vector<capture::RoundRect> shape;
    } cases[] = {
            {588, 316, 1.0, std::nullopt, {{0, 256, 588, 316, 16}}},
            {735, 395, 1.25, ListRect{10, 20, 200, 180}, {{0, 320, 735, 395, 20}, {12, 25, 263, 250, 15}}},
            {588, 316, 1.0, ListRect{10, 20, 0, 180}, {{0, 256, 588, 316, 16}}},
            {588, 316, 1.0, ListRect{10, 20, 200, NAN}, {{0, 256, 588, 316, 16}}},
            // Reaching outside the window: cut at its edges.
            {588, 316, 1.0, ListRect{-10, -5, 700, 100}, {{0, 256, 588, 316, 16}, {0, 0, 588, 95, 12}}},
            // A window lower than the bar: the bar is the whole window.
            {300, 40, 1.0, std::nullopt, {{0, 0, 300, 40, 16}}},
    };
    for (const auto& c : cases) {
        const auto shape = capture::panel_shape(c.w, c.h, c.scale, c.list);
        ASSERT_EQ(shape.size(), c.shape.size()) << c.w;
        for (std::size_t i = 0; i < shape.size(); ++i) {
            EXPECT_EQ(shape[i].left, c.shape[i].left) << c.w << " #" << i;
            EXPECT_EQ(shape[i].top, c.shape[i].top) << c.w << " #" << i;
            EXPECT_EQ(shape[i].right, c.shape[i].right) << c.w << " #" << i;
            EXPECT_EQ(shape[i].bottom, c.shape[i].bottom) << c.w << " #" << i;
            EXPECT_EQ(shape[i].ellipse, c.shape[i].ellipse) << c.w << " #" << i;
        }
    }
}

TEST(CapturePanelGeometry, RoundedRowsStayInsideTheWindowAndCutTheCorners) {
    const auto bar = capture::round_rect_rows({0, 256, 588, 316, 16}, 588, 316);
    EXPECT_EQ(bounding(bar), (ScreenRect{0, 256, 588, 60}));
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
    EXPECT_EQ(capture::round_rect_rows({10, 20, 19, 29, 0}, 100, 100), (std::vector<ScreenRect>{{10, 20, 10, 10}}));
    // Entirely outside: nothing.
    EXPECT_TRUE(capture::round_rect_rows({200, 200, 300, 300, 8}, 100, 100).empty());
}

TEST(CapturePanelGeometry, FloatConversionsSaturateAndTurnNanIntoZero) {
    EXPECT_EQ(capture::to_int(NAN), 0);
    EXPECT_EQ(capture::to_int(1e12), std::numeric_limits<int>::max());
    EXPECT_EQ(capture::to_int(-1e12), std::numeric_limits<int>::min());
    EXPECT_EQ(capture::round_px(2.5), 3);
    EXPECT_EQ(capture::round_px(-2.5), -3);
}

TEST(CapturePanelGeometry, ListRectReadsAnObjectOrAnArrayOfFourNumbers) {
    const auto read = [](const nlohmann::json& j) { return j.get<ListRect>(); };
    const auto object = read({{"x", 1}, {"y", 2.5}, {"w", 3}, {"h", 4}, {"extra", "ignored"}});
    EXPECT_EQ(object.y, 2.5);
    EXPECT_EQ(object.h, 4);
    EXPECT_EQ(read(nlohmann::json::array({5, 6, 7, 8})).w, 7);
    const nlohmann::json bad[] = {
            {{"x", 1}, {"y", 2}, {"w", 3}},
            {{"x", 1}, {"y", 2}, {"w", "3"}, {"h", 4}},
            nlohmann::json::array({1, 2, 3}),
            "10,20,30,40",
            42,
    };
    for (const auto& j : bad) EXPECT_ANY_THROW(read(j)) << j;
}

}  // namespace
