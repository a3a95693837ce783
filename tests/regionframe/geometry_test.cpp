// Where the call pill goes beside a recorded region, and which monitor a
// rectangle belongs to.
#include <gtest/gtest.h>

#include <optional>

#include "overlay/call_pill.h"
#include "regionframe/state.h"
#include "regionframe/unfilmed.h"
#include "support/fake_app.h"

namespace {

using lib::MonitorArea;
using lib::ScreenRect;

TEST(MonitorOfRect, CentreThenLargestOverlap) {
    const std::vector<ScreenRect> two = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    struct Case {
        ScreenRect r;
        std::optional<std::size_t> index;
    };
    const std::vector<Case> cases = {
            {{100, 100, 640, 360}, 0},
            {{1600, 0, 640, 360}, 1},     // the centre exactly on the border belongs to the right one
            {{1500, 1000, 800, 400}, 0},  // centre below both: the larger overlap (420 × 80 against 380 × 80)
            {{1720, 1000, 400, 400}, 1},  // equal overlaps: the later monitor
            {{5000, 5000, 100, 100}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(overlay::monitor_index_for_rect(two, c.r), c.index) << c.r.x << "," << c.r.y;
    EXPECT_EQ(overlay::monitor_index_for_rect({}, {0, 0, 10, 10}), std::nullopt);
}

TEST(PillBesideRegion, BelowAboveOrOverTheLowerEdge) {
    const MonitorArea m{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
    struct Case {
        ScreenRect region;
        ScreenRect pill;
    };
    const std::vector<Case> cases = {
            {{100, 200, 640, 360}, {300, 563, 240, 56}},    // 3 below, centred
            {{100, 900, 640, 140}, {300, 841, 240, 56}},    // no room below: 3 above
            {{0, 0, 1920, 1040}, {840, 984, 240, 56}},      // the whole work area: over its lower edge
            {{-200, 100, 300, 300}, {0, 403, 240, 56}},     // kept inside the work area's left edge
            {{1800, 100, 100, 100}, {1680, 203, 240, 56}},  // and its right edge
    };
    for (const auto& c : cases)
        EXPECT_EQ(overlay::place_below_rect(c.region, 240, 56, {m}, m), c.pill) << c.region.x << "," << c.region.y;
    // Wider than the work area: at its left edge.
    EXPECT_EQ(overlay::place_below_rect({0, 0, 100, 100}, 3000, 56, {m}, m).x, 0);
    // At 150 % the logical size is scaled.
    const MonitorArea hi{{0, 0, 2880, 1620}, {0, 0, 2880, 1560}, 1.5};
    EXPECT_EQ(overlay::place_below_rect({100, 100, 600, 300}, 240, 56, {hi}, hi), (ScreenRect{220, 403, 360, 84}));
}

// Let go over the grab of the place the region left, the pill goes to the
// nearest place beside the region that no grab reaches, its buttons whole.
TEST(PillBesideRegion, ClearOfTheGrabsOfPlacesLeft) {
    const ScreenRect work{0, 0, 1920, 1040};
    const ScreenRect left_behind{568, 118, 464, 364};  // (600, 150, 400, 300) and the pill's clearance
    struct Case {
        ScreenRect region, asked;
        std::vector<ScreenRect> grabs;
        ScreenRect placed;
    };
    const std::vector<Case> cases = {
            {{450, 50, 400, 300},
             {530, 353, 240, 56},
             {left_behind},
             {530, 485, 240, 56}},                                                          // up and left: below it all
            {{600, 0, 400, 300}, {680, 303, 240, 56}, {left_behind}, {680, 485, 240, 56}},  // straight up
            {{450, 150, 400, 300}, {530, 453, 240, 56}, {left_behind}, {530, 485, 240, 56}},  // left: just below it
            {{100, 200, 400, 300}, {180, 503, 240, 56}, {{300, 480, 400, 400}}, {60, 503, 240, 56}},  // along its row
            {{750, 250, 400, 300}, {830, 553, 240, 56}, {left_behind}, {830, 553, 240, 56}},  // down: clear as asked
            {{450, 50, 400, 300}, {530, 353, 240, 56}, {}, {530, 353, 240, 56}},              // nothing left behind
            {{0, 0, 1920, 1040}, {840, 984, 240, 56}, {{0, 0, 1920, 1040}}, {840, 984, 240, 56}},  // nowhere clear
    };
    for (const auto& c : cases)
        EXPECT_EQ(overlay::clear_of_grabs(c.asked, c.region, c.grabs, work), c.placed)
                << c.region.x << "," << c.region.y;
}

// Let go, the pill goes at once clear of the grab of the place left, and
// stays there when that region is stored, though that grab ended meanwhile.
TEST(PillBesideRegion, LetGoClearOfAGrabStillFilmedAndKeptThere) {
    auto& app = testsupport::make_fake_app();
    app.add_window("call");
    app.bounds["call"] = {600, 453, 240, 56};
    const ScreenRect framed{450, 150, 400, 300};
    regionframe::set_state(regionframe::RegionState{1, 600, 150, 400, 300});
    std::optional<regionframe::FilmedArea> old_place(std::in_place, ScreenRect{600, 150, 400, 300});
    overlay::settle_call_beside(app, framed);
    EXPECT_EQ(app.bounds["call"], (ScreenRect{530, 485, 240, 56}));
    EXPECT_TRUE(overlay::call_input_shape().empty()) << "every press on it is taken";
    old_place.reset();
    regionframe::set_state(regionframe::RegionState{1, 450, 150, 400, 300});
    const auto placed = overlay::place_call_beside_region(app, 240, 56);
    ASSERT_TRUE(placed);
    EXPECT_EQ(*placed, (ScreenRect{530, 485, 240, 56}));
    // Placed anew later, with no grab left behind, it goes just below the region.
    EXPECT_EQ(overlay::place_call_beside_region(app, 240, 56), (ScreenRect{530, 453, 240, 56}));
    regionframe::set_state(std::nullopt);
}

TEST(PillBesideRegion, PlacedOnlyWhileARegionIsRecordedAndRemembered) {
    auto& app = testsupport::make_fake_app();
    app.add_window("call");
    regionframe::set_state(std::nullopt);
    EXPECT_FALSE(overlay::place_call_beside_region(app, 240, 56));
    regionframe::set_state(regionframe::RegionState{1, 100, 200, 640, 360});
    ASSERT_TRUE(overlay::place_call_beside_region(app, 240, 56));
    EXPECT_EQ(app.bounds["call"], (ScreenRect{300, 563, 240, 56}));
    ASSERT_TRUE(overlay::call_placement());
    EXPECT_EQ(overlay::call_placement()->y, 563);
    // A new region forgets where the pill was put.
    regionframe::set_state(regionframe::RegionState{1, 0, 0, 640, 360});
    EXPECT_FALSE(overlay::call_placement());
    regionframe::set_state(std::nullopt);
}

}  // namespace
