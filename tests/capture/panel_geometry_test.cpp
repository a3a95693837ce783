/*
 * Checks the capture panel's arithmetic: where its window goes on a monitor, which part of that
 * window is solid, and how the page's list rectangle is read from JSON. Placement and shape both
 * start from sizes at scale 1 and multiply them by the monitor's scale. The conversions tested
 * near the end decide what happens to fractions, huge values and NaN.
 */
#include "capture/panel_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using capture::ListRect;
using lib::MonitorArea;
using lib::ScreenRect;

// The panel is 588×316 with 28 px below it, all times the scale. At 1.5 it is 882×474 with 42
// below: x = (2560 - 882) / 2 = 839 and y = 1380 - 474 - 42 = 864.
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

// The bar is the lowest 60 px times the scale: at 1.25 that is 75, so it starts at 395 - 75 = 320.
// The list is scaled as well, with its left edge going down from 12.5 to 12 and its right edge up
// from 262.5 to 263. A list with no width or a NaN side adds nothing to the shape.
TEST(CapturePanelGeometry, ShapeIsTheBarAndTheOpenList) {
    const struct {
        int w, h;
        double scale;
        std::optional<ListRect> list;
        std::vector<overlay::RoundRect> shape;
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
        // Sizes must match before the loop, which indexes both vectors.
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

// Converting NaN or an out-of-range double straight to int is undefined in C++, so to_int has to
// settle these cases itself. round_px takes halves away from zero on both sides.
TEST(CapturePanelGeometry, FloatConversionsSaturateAndTurnNanIntoZero) {
    EXPECT_EQ(capture::to_int(NAN), 0);
    EXPECT_EQ(capture::to_int(1e12), std::numeric_limits<int>::max());
    EXPECT_EQ(capture::to_int(-1e12), std::numeric_limits<int>::min());
    EXPECT_EQ(capture::round_px(2.5), 3);
    EXPECT_EQ(capture::round_px(-2.5), -3);
}

// Unknown keys are ignored, but a missing side, a number given as text or a short array throws
// instead of being filled in.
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
