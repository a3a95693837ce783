// Where the camera bubble opens and what closing it keeps.
#include "campreview/geometry.h"

#include <gtest/gtest.h>

namespace {

using campreview::BubbleGeometry;
using lib::MonitorArea;
using lib::ScreenRect;

// Each monitor is its full bounds, its work area and its scale. The left one loses 40 px at the
// bottom; the right one loses 40 px at the top and runs at 150 %.
const MonitorArea kLeft{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true};
const MonitorArea kRight{{1920, 0, 2880, 1620}, {1920, 40, 2880, 1580}, 1.5};

// Width and height are judged separately: the text "400" falls back to 288 while the valid 225
// beside it is kept. Sizes are clamped, 50 up to 120 and 5000 down to 960. A position is rounded,
// 10.6 to 11 and -3.4 to -3, saturates at the 32-bit limits, and is dropped whole if either number
// is missing or not a number.
TEST(BubbleGeometry, SavedSizeIsClampedAndAPositionNeedsBothNumbers) {
    const struct {
        nlohmann::json preview;
        double w, h;
        std::optional<std::pair<int, int>> position;
    } cases[] = {
            {nlohmann::json::object(), 288, 162, std::nullopt},
            {{{"camera_preview_w", 50}, {"camera_preview_h", 5000}}, 120, 960, std::nullopt},
            {{{"camera_preview_w", "400"}, {"camera_preview_h", 225}}, 288, 225, std::nullopt},
            {{{"camera_preview_x", 10.6}, {"camera_preview_y", -3.4}}, 288, 162, std::pair{11, -3}},
            {{{"camera_preview_x", 10}}, 288, 162, std::nullopt},
            {{{"camera_preview_x", 1e12}, {"camera_preview_y", "5"}}, 288, 162, std::nullopt},
            {{{"camera_preview_x", 1e12}, {"camera_preview_y", -1e12}}, 288, 162, std::pair{INT32_MAX, INT32_MIN}},
    };
    for (const auto& c : cases) {
        const auto g = campreview::saved_geometry({{"recording", c.preview}});
        EXPECT_EQ(g.width, c.w) << c.preview;
        EXPECT_EQ(g.height, c.h) << c.preview;
        EXPECT_EQ(g.position, c.position) << c.preview;
    }
}

// Sizes and the margin grow with the scale, while a saved position is used as it is. At 1.5 the
// default becomes 432×243 with a margin of 36, so x = 1920 + 36 = 1956, and a saved 400×225
// becomes 600×338 (337.5 rounded). The cursor at y = 10 is above the right work area yet still
// picks that monitor, whereas a saved point must lie in a work area: y = 1060 is on the left
// monitor but below 1040, so it is ignored.
TEST(BubbleGeometry, PlacedAtTheSavedPointElseBottomLeftUnderTheCursor) {
    const std::vector<MonitorArea> both{kLeft, kRight};
    const struct {
        const char* what;
        std::vector<MonitorArea> monitors;
        BubbleGeometry geometry;
        std::pair<int, int> cursor;
        std::optional<ScreenRect> want;
    } cases[] = {
            {"nothing saved: 24 px from the work area's corner", both, {}, {100, 100}, ScreenRect{24, 854, 288, 162}},
            {"under the cursor at 1.5", both, {}, {2500, 10}, ScreenRect{1956, 1620 - 36 - 243, 432, 243}},
            {"saved on the second monitor at its scale",
             both,
             {400, 225, std::pair{2000, 100}},
             {0, 0},
             ScreenRect{2000, 100, 600, 338}},
            {"saved near the right edge: pulled in",
             both,
             {288, 162, std::pair{1900, 500}},
             {0, 0},
             ScreenRect{1920 - 288, 500, 288, 162}},
            {"saved on a monitor that is gone",
             {kLeft},
             {288, 162, std::pair{2000, 100}},
             {5, 5},
             ScreenRect{24, 854, 288, 162}},
            {"saved below the work area",
             {kLeft},
             {288, 162, std::pair{10, 1060}},
             {5, 5},
             ScreenRect{24, 854, 288, 162}},
            {"no monitor under the cursor: the primary one", {kLeft}, {}, {-5, -5}, ScreenRect{24, 854, 288, 162}},
    };
    for (const auto& c : cases) {
        const auto got = campreview::bubble_bounds(c.monitors, c.geometry, c.cursor);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

// The window's size is divided by the scale before it is compared and stored: 600 / 1.5 = 400 and
// 338 / 1.5 = 225.3, kept as 225. The position is compared without scaling.
TEST(BubbleGeometry, ClosingKeepsOnlyAChangedSizeOrPlace) {
    const BubbleGeometry placed{288, 162, std::pair{24, 854}};
    EXPECT_FALSE(campreview::geometry_to_save(placed, {24, 854, 288, 162}, 1.0));
    const auto moved = campreview::geometry_to_save(placed, {30, 854, 288, 162}, 1.0);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->position, (std::pair{30, 854}));
    const auto resized = campreview::geometry_to_save(placed, {24, 854, 600, 338}, 1.5);
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->width, 400);
    EXPECT_EQ(resized->height, 225);
    // Placed by the cursor rule (nothing saved yet): its size and place are kept.
    EXPECT_TRUE(campreview::geometry_to_save({288, 162, std::nullopt}, {24, 854, 288, 162}, 1.0));
    // With a scale of 0 the unscaled size can't be worked out, so nothing is saved.
    EXPECT_FALSE(campreview::geometry_to_save(placed, {24, 854, 288, 162}, 0.0));
}

}  // namespace
