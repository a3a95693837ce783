// The region frame window on a fake window shell: its place 3 pixels outside
// the region, click-through, and its marks set by address or by script.
#include "regionframe/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "calls/calls.h"
#include "calls/recording_control.h"
#include "lib/state_store.h"
#include "support/fake_app.h"
#include "support/temp_env.h"
#include "support/compositor.h"
#include "support/x_display.h"

namespace {

using regionframe::RegionState;

class RegionFrame : public testsupport::TempEnvTest {
protected:
    // Closing also clears the stored region, so no test hands its region to the next.
    void TearDown() override { regionframe::close(app); }
    // Looks for an exact action string, so a script must match to the character.
    bool did(const std::string& action) {
        const auto a = app.actions();
        return std::find(a.begin(), a.end(), action) != a.end();
    }
    testsupport::FakeApp app;
};

// The frame grows by 3 on every side: 100 - 3 = 97 and 640 + 2 × 3 = 646. It is not held on the
// monitor, so a region at the origin gives -3.
TEST(FrameBounds, ThreePixelsOutside) {
    EXPECT_EQ(regionframe::frame_bounds({1, 100, 200, 640, 360}), (lib::ScreenRect{97, 197, 646, 366}));
    EXPECT_EQ(regionframe::frame_bounds({1, 0, 0, 64, 64}).x, -3);
}

// A new page gets its mark in the address, where no script has to wait for it to load. A second
// call reuses the window, so the mark can change only by script.
TEST_F(RegionFrame, BuiltWithItsMarkThenMarkedByScript) {
    regionframe::create_frame_window(app, {1, 100, 200, 640, 360}, true);
    ASSERT_EQ(app.built.size(), 1u);
    const auto& window = app.built[0];
    EXPECT_EQ(window.label, "regionframe");
    EXPECT_EQ(window.url, "frame.html?soon");
    EXPECT_EQ(window.title, "Область записи");
    EXPECT_TRUE(window.transparent && window.always_on_top && window.skip_taskbar);
    // Joined with "or", so a single one of these flags being set fails the check.
    EXPECT_FALSE(window.decorations || window.resizable || window.visible || window.focusable);
    EXPECT_EQ(app.bounds["regionframe"], (lib::ScreenRect{97, 197, 646, 366}));
    // Presence is checked first because indexing a map inserts an empty entry, which would pass
    // the next check even if no shape had been set.
    ASSERT_TRUE(app.shapes.count("regionframe"));
    EXPECT_TRUE(app.shapes["regionframe"].empty());  // every click goes through
    EXPECT_TRUE(app.window_visible("regionframe").value_or(false));
    EXPECT_FALSE(did("script regionframe document.documentElement.classList.add('soon')"));

    regionframe::create_frame_window(app, {1, 300, 200, 320, 180}, false);
    EXPECT_EQ(app.built.size(), 1u);  // no new page
    EXPECT_TRUE(did("script regionframe document.documentElement.classList.remove('soon')"));
    EXPECT_EQ(app.bounds["regionframe"], (lib::ScreenRect{297, 197, 326, 186}));
}

TEST_F(RegionFrame, ABuildFailureIsAWarningOnly) {
    app.build_error = "нет дисплея";
    regionframe::create_frame_window(app, {1, 0, 0, 100, 100}, false);
    // The result is optional, so this holds only when there is no value at all: the window does
    // not exist, which is different from being hidden.
    EXPECT_FALSE(app.window_visible("regionframe"));
    EXPECT_TRUE(app.shapes.empty());
}

// The pause is set on the calls, not on the frame, and has to reach the frame's page from there.
// It needs an active recording, which is set up by hand here.
TEST_F(RegionFrame, ThePauseMarksTheFrame) {
    if (!lib::states().has<calls::Calls>()) lib::states().manage(std::make_shared<calls::Calls>());
    auto& calls = lib::states().get<calls::Calls>();
    regionframe::create_frame_window(app, {1, 0, 0, 100, 100}, false);
    {
        std::lock_guard lock(calls.active_lock);
        calls.active = calls::ActiveRecording{};
        calls.active->started = std::chrono::steady_clock::now();
    }
    ASSERT_TRUE(calls::set_paused(calls, app, true));
    // Repeating the current state still reports success.
    ASSERT_TRUE(calls::set_paused(calls, app, true));  // no change: no second script
    ASSERT_TRUE(calls::set_paused(calls, app, false));
    const auto a = app.actions();
    EXPECT_EQ(std::count(a.begin(), a.end(), "script regionframe document.documentElement.classList.add('paused')"), 1);
    EXPECT_TRUE(did("script regionframe document.documentElement.classList.remove('paused')"));
    // The calls live in the shared store, so the recording made here is removed before another
    // test can find it.
    std::lock_guard lock(calls.active_lock);
    calls.active.reset();
}

TEST_F(RegionFrame, ClosingForgetsTheRegion) {
    regionframe::set_state(RegionState{1, 0, 0, 100, 100});
    regionframe::create_frame_window(app, {1, 0, 0, 100, 100}, false);
    regionframe::close(app);
    EXPECT_FALSE(app.has_window("regionframe"));
    EXPECT_FALSE(regionframe::region_state());
}

// The see-through inside is painted black on a desktop without a compositing
// manager, or once one goes away mid-recording, and would be recorded: only
// the 3-pixel line is drawn, with a compositor or without.
TEST_F(RegionFrame, OnlyTheLineIsDrawnWithOrWithoutACompositor) {
    testsupport::XDisplay display{env};
    auto& drawn = app.visible_shapes;  // as the window shell is asked
    // Four strips in window coordinates for a 646 × 366 frame: the bottom starts at 366 - 3 = 363
    // and the right side at 646 - 3 = 643. The sides run from 3 for 360 rows, so the corners
    // belong to the top and bottom and no strips overlap.
    const std::vector<lib::ScreenRect> line{{0, 0, 646, 3}, {0, 363, 646, 3}, {0, 3, 3, 360}, {643, 3, 3, 360}};
    regionframe::create_frame_window(app, {1, 100, 200, 640, 360}, false);
    EXPECT_EQ(drawn["regionframe"], line);
    {
        testsupport::Compositor compositor;
        // Emptied so that the comparison below sees a shape set by the second call and not the one
        // left from the first.
        drawn.clear();
        regionframe::create_frame_window(app, {1, 100, 200, 640, 360}, false);
        EXPECT_EQ(drawn["regionframe"], line);
    }
}

}  // namespace
