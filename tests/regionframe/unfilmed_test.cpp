// The region frame's line is cut out of what is being filmed, for every place
// the window manager may have the frame at: the cut line never lies over a
// filmed area at any of them, and nothing else of the line is taken away.
#include "regionframe/unfilmed.h"

#include <gtest/gtest.h>

#include "overlay/call_pill.h"
#include "regionframe/frame.h"
#include "regionframe/state.h"
#include "support/fake_app.h"

namespace {

using lib::ScreenRect;
using regionframe::Corner;

bool overlap(const ScreenRect& a, const ScreenRect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

long area(const std::vector<ScreenRect>& rects) {
    long total = 0;
    for (const auto& r : rects) total += long{r.w} * r.h;
    return total;
}

// No piece of the line, with the window's corner at any of `corners`, over a filmed area.
testing::AssertionResult unfilmed(const std::vector<ScreenRect>& line, const std::vector<Corner>& corners,
                                  const std::vector<ScreenRect>& filmed) {
    for (const auto& [x, y] : corners)
        for (const auto& piece : line)
            for (const auto& f : filmed)
                if (overlap({piece.x + x, piece.y + y, piece.w, piece.h}, f))
                    return testing::AssertionFailure()
                           << "a piece at (" << piece.x << "," << piece.y << ") " << piece.w << "x" << piece.h
                           << " with the corner at (" << x << "," << y << ") is filmed";
    return testing::AssertionSuccess();
}

TEST(UnfilmedLine, CutOnlyWhereFilmedAtEveryPlace) {
    const ScreenRect region{2100, 200, 400, 300};  // the frame around it: (2097, 197) 406 × 306
    const long whole = 2 * 406 * 3 + 2 * 300 * 3;
    struct Case {
        const char* what;
        std::vector<Corner> corners;
        std::vector<ScreenRect> filmed;
        long kept;  // pixels of line left
    };
    const std::vector<Case> cases{
            {"nothing filmed", {{2097, 197}}, {}, whole},
            {"at rest around the filmed region", {{2097, 197}}, {region}, whole},
            // Moved by (+250, +110): its left and top lines cross the old grab.
            {"moved over the old grab", {{2347, 307}}, {region}, whole - 3 * 153 - 3 * 190},
            {"still where it was and moved", {{2097, 197}, {2347, 307}}, {region}, whole - 3 * 153 - 3 * 190},
            {"moved far away", {{100, 100}}, {region}, whole},
            {"over the grab whole", {{2150, 250}}, {{2000, 100, 800, 800}}, 0},
    };
    for (const auto& c : cases) {
        const auto line = regionframe::line_outside(406, 306, c.corners, c.filmed);
        EXPECT_TRUE(unfilmed(line, c.corners, c.filmed)) << c.what;
        EXPECT_EQ(area(line), c.kept) << c.what;
    }
}

class FramePlacing : public testing::Test {
protected:
    void SetUp() override { regionframe::set_state(regionframe::RegionState{1, 2100, 200, 400, 300}); }
    void TearDown() override { regionframe::close(app); }
    const std::vector<ScreenRect>& drawn() { return app.visible_shapes[regionframe::kFrameLabel]; }
    testsupport::FakeApp app;
};

// The window manager moves the frame a while after it is asked: until it has,
// the line is cut for the place the frame still stands at too; once it has,
// only for the new one.
TEST_F(FramePlacing, ALaggingWindowManagerNeverShowsTheLineOverTheGrab) {
    regionframe::create_frame_window(app, {1, 2100, 200, 400, 300}, false);
    const ScreenRect grab{2100, 200, 400, 300};
    regionframe::FilmedArea filmed(grab);
    ASSERT_EQ(area(drawn()), 2 * 406 * 3 + 2 * 300 * 3);

    const ScreenRect first{2200, 250, 406, 306}, second{2300, 300, 406, 306};
    regionframe::place_frame(app, first);
    app.bounds[regionframe::kFrameLabel] = {2097, 197, 406, 306};  // not moved yet
    regionframe::place_frame(app, second);
    EXPECT_TRUE(unfilmed(drawn(), {{2097, 197}, {2200, 250}, {2300, 300}}, {grab}));
    EXPECT_EQ(app.bounds[regionframe::kFrameLabel], second);

    // It has caught up: the line is cut for where it stands only.
    const auto lagging = area(drawn());
    regionframe::reshape_unfilmed(app);
    EXPECT_TRUE(unfilmed(drawn(), {{2300, 300}}, {grab}));
    EXPECT_GT(area(drawn()), lagging);
    EXPECT_EQ(area(drawn()), area(regionframe::line_outside(406, 306, {{2300, 300}}, {grab})));

    // A scaled desktop puts it a pixel off the place asked: it has arrived.
    regionframe::place_frame(app, {2400, 301, 406, 306});
    app.bounds[regionframe::kFrameLabel] = {2401, 300, 406, 306};
    regionframe::reshape_unfilmed(app);
    EXPECT_EQ(drawn(), regionframe::line_outside(406, 306, {{2401, 300}}, {grab}));
}

// The recorded region counts as filmed before its capture has started, an
// ended capture no longer does.
TEST_F(FramePlacing, TheRegionIsFilmedAndAnEndedCaptureIsNot) {
    regionframe::create_frame_window(app, {1, 2100, 200, 400, 300}, false);
    regionframe::place_frame(app, {2347, 307, 406, 306});
    const auto over_region = drawn();
    EXPECT_TRUE(unfilmed(over_region, {{2347, 307}}, {{2100, 200, 400, 300}}));
    EXPECT_LT(area(over_region), 2 * 406 * 3 + 2 * 300 * 3);

    // Released there: the old place is still filmed until its capture ends.
    regionframe::set_state(regionframe::RegionState{1, 2350, 310, 400, 300});
    std::optional<regionframe::FilmedArea> old_capture(std::in_place, ScreenRect{2100, 200, 400, 300});
    regionframe::reshape_unfilmed(app);
    EXPECT_EQ(drawn(), over_region);
    EXPECT_EQ(regionframe::filmed_areas().size(), 1u);
    old_capture.reset();
    EXPECT_TRUE(regionframe::filmed_areas().empty());
    regionframe::reshape_unfilmed(app);
    EXPECT_EQ(area(drawn()), 2 * 406 * 3 + 2 * 300 * 3);
}

// The call pill beside a recorded region is cut out of what is filmed before
// it is moved, for the place the window manager may still have it at too; a
// pill clear of every grab is drawn whole. (Without a display the pill
// counts as composited: its whole window is drawn.)
TEST_F(FramePlacing, ThePillIsCutOutOfTheGrabBeforeItMoves) {
    lib::WindowSpec pill_window;
    pill_window.label = "call";
    pill_window.width = 380;
    pill_window.height = 56;
    ASSERT_TRUE(app.build_window(pill_window));
    const ScreenRect grab{2100, 200, 400, 300};
    std::optional<regionframe::FilmedArea> filmed(std::in_place, grab);
    const auto pill = [this] { return app.visible_shapes["call"]; };

    (void)overlay::set_call_bounds(app, {2110, 503, 380, 56});
    EXPECT_TRUE(pill().empty()) << "beside the region it is drawn whole";
    // Dragged up and left over the grab while the window manager has not
    // moved it yet, then on.
    (void)overlay::set_call_bounds(app, {2000, 420, 380, 56});
    app.bounds["call"] = {2110, 503, 380, 56};
    (void)overlay::set_call_bounds(app, {1950, 383, 380, 56});
    EXPECT_TRUE(unfilmed(pill(), {{2110, 503}, {2000, 420}, {1950, 383}}, {grab}));
    EXPECT_GT(area(pill()), 0) << "what lies beside the grab is drawn";
    EXPECT_EQ(app.bounds["call"], (ScreenRect{1950, 383, 380, 56}));

    // Let go: the region is filmed at its new place, the old grab ends.
    regionframe::set_state(regionframe::RegionState{1, 1950, 80, 400, 300});
    filmed.reset();
    regionframe::reshape_unfilmed(app);
    EXPECT_TRUE(pill().empty()) << "clear of every grab it is drawn whole";
    EXPECT_EQ(app.bounds["call"], (ScreenRect{1950, 383, 380, 56}));
}

}  // namespace
