// Where the pills go: modes, scale, saved positions and a saved place that no
// monitor holds any more.
#include "overlay/placement.h"
#include "overlay/monitors.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using overlay::Monitor;
using overlay::Point;
using overlay::Rect;

const Monitor kMain{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true};
const Monitor kRight{{1920, 0, 2560, 1440}, {1920, 0, 2560, 1440}, 1.5, false};

TEST(PillPlacement, ModesOnTheMainMonitor) {
    const struct {
        const char* label;
        double w, h;
        std::uint8_t mode;
        std::vector<Monitor> monitors;
        Rect want;
    } cases[] = {
            {"dictation", 188, 188, 0, {kMain}, {866, 836, 188, 188}},
            {"call", 380, 110, 1, {kMain}, {1516, 24, 380, 110}},
            {"call", 380, 110, 1, {{{0, 0, 2880, 1620}, {0, 0, 2880, 1620}, 1.5, true}}, {2274, 36, 570, 165}},
            {"call", 332, 56, 3, {kMain}, {1564, 968, 332, 56}},
            {"call", 380, 110, 4, {kMain}, {1516, 914, 380, 110}},
            {"call", 380, 110, 77, {kMain}, {1516, 24, 380, 110}},
            {"call", 380, 110, 2, {kRight, kMain}, {1516, 914, 380, 110}},  // the primary, not the first
    };
    for (const auto& c : cases) {
        const auto r = overlay::place_pill(c.label, c.w, c.h, c.mode, c.monitors, std::nullopt);
        ASSERT_TRUE(r) << c.label << " " << int(c.mode);
        EXPECT_TRUE(*r == c.want) << c.label << " mode " << int(c.mode) << ": " << r->x << "," << r->y << " " << r->w
                                  << "x" << r->h;
    }
    EXPECT_FALSE(overlay::place_pill("call", 380, 110, 1, {}, std::nullopt));
}

TEST(PillPlacement, SavedPositionCountsOnlyWhereAWorkAreaHoldsThePill) {
    const std::vector<Monitor> both{kMain, kRight};
    // Saved on the second monitor: its scale sizes the pill.
    auto r = overlay::place_pill("call", 380, 110, 2, both, Point{2000, 100});
    EXPECT_TRUE(*r == (Rect{2000, 100, 570, 165}));
    // "call" takes its saved place only in mode Saved.
    r = overlay::place_pill("call", 380, 110, 1, both, Point{2000, 100});
    EXPECT_TRUE(*r == (Rect{1516, 24, 380, 110}));
    // Every other pill takes it whatever the mode.
    r = overlay::place_pill("dictation", 188, 188, 0, both, Point{100, 100});
    EXPECT_TRUE(*r == (Rect{100, 100, 188, 188}));
    // A place on a monitor that is gone, or hanging off the work area: the mode's place.
    r = overlay::place_pill("call", 380, 110, 2, {kMain}, Point{2000, 100});
    EXPECT_TRUE(*r == (Rect{1516, 914, 380, 110}));
    r = overlay::place_pill("dictation", 188, 188, 0, {kMain}, Point{1800, 1000});
    EXPECT_TRUE(*r == (Rect{866, 836, 188, 188}));
}

TEST(PillPlacement, SavedEntriesNeedTwoIntegers) {
    const struct {
        json value;
        std::optional<std::pair<int, int>> want;
    } cases[] = {
            {json::array({120, 300}), std::make_pair(120, 300)}, {json::array({120, 300, 7}), std::make_pair(120, 300)},
            {json::array({-50, -20}), std::make_pair(-50, -20)}, {json::array({120.5, 300}), std::nullopt},
            {json::array({"120", 300}), std::nullopt},           {json::array({120}), std::nullopt},
            {json::array({5000000000LL, 1}), std::nullopt},      {json::object({{"x", 1}, {"y", 2}}), std::nullopt},
    };
    for (const auto& c : cases) {
        const json settings{{"overlay", {{"call_pos", c.value}}}};
        const auto p = overlay::saved_position(settings, "call");
        ASSERT_EQ(p.has_value(), c.want.has_value()) << c.value;
        if (p) {
            EXPECT_EQ(std::make_pair(int(p->x), int(p->y)), *c.want) << c.value;
        }
    }
    EXPECT_FALSE(overlay::saved_position(json::object(), "call"));
}

TEST(OverlayMonitors, MonitorUnderThePointLeavesOutRightAndBottomEdges) {
    // Two monitors with a gap between them; the second is primary.
    const std::vector<lib::MonitorArea> two{{{0, 0, 960, 1080}, {0, 0, 960, 1080}, 1.0},
                                            {{1000, 0, 960, 1080}, {1000, 0, 960, 1040}, 1.0, true}};
    const struct {
        int x, y;
        int monitor_x;  // off every monitor: the primary's
    } cases[] = {{0, 0, 0},       {959, 1079, 0},   {1000, 0, 1000}, {1959, 500, 1000}, {960, 500, 1000},
                 {999, 10, 1000}, {10, 1080, 1000}, {-1, 0, 1000},   {1960, 500, 1000}};
    for (const auto& c : cases) {
        const auto found = overlay::monitor_at(two, c.x, c.y);
        ASSERT_TRUE(found) << c.x << "," << c.y;
        EXPECT_EQ(found->rect.x, c.monitor_x) << c.x << "," << c.y;
    }
    // Without a primary mark, the first; without monitors, none.
    auto unmarked = two;
    unmarked[1].primary = false;
    EXPECT_EQ(overlay::monitor_at(unmarked, 980, 10)->rect.x, 0);
    EXPECT_FALSE(overlay::monitor_at({}, 0, 0));
}

}  // namespace
