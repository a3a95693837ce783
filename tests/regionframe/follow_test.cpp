// The frame following a dragged call pill: how far it goes, when it does not
// follow and why, and what the recording gets when the pill is let go.
#include "regionframe/follow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "calls/calls.h"
#include "lib/state_store.h"
#include "overlay/call_pill.h"
#include "regionframe/frame.h"
#include "screenrec/supervisor.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

using namespace std::chrono_literals;
using regionframe::RegionState;
namespace rc = screenrec::region_command;

// The corner is the region's corner plus the shift, then held between the monitor's near edge and
// its far edge less the region's size. In the second case 100 - 500 is held at 0, and 200 + 5000
// at 1080 - 360 = 720.
TEST(FollowCorner, KeptWholeOnTheMonitor) {
    const lib::ScreenRect m{0, 0, 1920, 1080};
    struct Case {
        RegionState r;
        int dx, dy;
        std::pair<int, int> corner;
    };
    const std::vector<Case> cases = {
            {{1, 100, 200, 640, 360}, 3, 0, {103, 200}},
            {{1, 100, 200, 640, 360}, -500, 5000, {0, 720}},  // stops at the monitor's edges
            {{1, 100, 200, 640, 360}, 5000, -500, {1280, 0}},
            {{1, 0, 0, 2500, 1200}, 40, 40, {0, 0}},  // larger than the monitor: its corner
    };
    for (const auto& c : cases) EXPECT_EQ(regionframe::follow_corner(c.r, c.dx, c.dy, m), c.corner) << c.dx;
    // The limits are the monitor's own and not zero: 2000 - 100 = 1900 lies left of a monitor that
    // starts at 1920, so the corner stops there.
    EXPECT_EQ(regionframe::follow_corner({1, 2000, 10, 100, 100}, -100, 0, {1920, 0, 1920, 1080}).first, 1920);
}

class Follow : public testsupport::TempEnvTest {
protected:
    // The region has to be set before the pill is placed, because a pill gets a place only while a
    // region is recorded, and setting a new region forgets the place. The anchor is centred and 3
    // pixels below the region: 100 + (640 - 240) / 2 = 300 and 200 + 360 + 3 = 563.
    void SetUp() override {
        // The state store outlives a single test, so the calls are registered only once.
        if (!lib::states().has<calls::Calls>()) lib::states().manage(std::make_shared<calls::Calls>());
        app.monitor_areas = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}};
        app.add_window("call");
        regionframe::set_state(region);
        regionframe::create_frame_window(app, region, false);
        ASSERT_TRUE(overlay::place_call_beside_region(app, 240, 56));  // the anchor: (300, 563)
        std::lock_guard lock(calls().active_lock);
        calls().active = calls::ActiveRecording{};
        calls().active->target.kind = calls::CaptureTarget::Kind::Region;
        calls().active->target.region = {region.x, region.y, static_cast<int>(region.w), static_cast<int>(region.h)};
        // The recording and the fixture share one queue, which lets a test read the commands that
        // a real recording would receive.
        calls().active->region_moves = queue;
    }
    void TearDown() override {
        // A drag leaves a watch running on another thread that touches the active recording and
        // the window. Teardown waits for it to finish before taking either away.
        testsupport::FakeApp::wait_until([] { return !regionframe::RELEASE_WATCH.load(); });
        std::this_thread::sleep_for(50ms);
        {
            std::lock_guard lock(calls().active_lock);
            calls().active.reset();
        }
        regionframe::close(app);
    }
    static calls::Calls& calls() { return lib::states().get<calls::Calls>(); }
    // Returns a copy made under the lock, as the watch's thread may be adding commands while the
    // test reads.
    std::vector<screenrec::RegionCommand> queued() {
        std::lock_guard lock(queue->lock);
        return queue->items;
    }
    // Counts entries by prefix, so a reason matches whatever details the log line appends to it.
    std::size_t notes(const std::string& reason) {
        return testsupport::log_entries_starting("INFO плашка области: " + reason).size();
    }

    const RegionState region{1, 100, 200, 640, 360};
    std::shared_ptr<screenrec::RegionQueue> queue = std::make_shared<screenrec::RegionQueue>();
    testsupport::FakeApp& app = testsupport::make_fake_app();
};

// Each missing condition is logged with its own reason. The conditions are removed one by one:
// first the hand, then the anchor, then the region, with one real drag in between to show the
// single line for a followed move.
TEST_F(Follow, NotFollowedWithoutAHandOrAnAnchorOrARegion) {
    regionframe::follow_move(app, 400, 400, false);
    EXPECT_EQ(notes("сдвиг не рукой — рамку не везём"), 1u);
    regionframe::follow_move(app, 300, 300, true);
    regionframe::follow_move(app, 300, 300, true);
    EXPECT_EQ(notes("рамка едет за плашкой"), 1u);                                        // one line however many moves
    // A finished drag leaves two commands, the start and the final move. Waiting for the second
    // keeps the drag from still being open when the anchor is taken away below.
    ASSERT_TRUE(testsupport::FakeApp::wait_until([&] { return queued().size() == 2; }));  // let go
    overlay::set_call_placement(std::nullopt);
    regionframe::follow_move(app, 400, 400, true);
    EXPECT_EQ(notes("неизвестно, где мы поставили плашку"), 1u);
    regionframe::set_state(std::nullopt);
    regionframe::follow_move(app, 400, 400, true);
    EXPECT_EQ(notes("не запись области — рамки нет"), 1u);
    regionframe::set_state(region);
}

// The shift is measured from the anchor (300, 563) on each axis. At (302, 565) both are 2, which
// is ignored even though the two add up; at (303, 563) the horizontal 3 is enough, and the frame
// moves by exactly that.
TEST_F(Follow, TwoPixelsAreNoMoveThreeAre) {
    const auto frame = app.bounds["regionframe"];
    regionframe::follow_move(app, 302, 565, true);
    EXPECT_EQ(app.bounds["regionframe"], frame);
    EXPECT_TRUE(queued().empty());
    regionframe::follow_move(app, 303, 563, true);
    EXPECT_EQ(app.bounds["regionframe"], (lib::ScreenRect{frame.x + 3, frame.y, frame.w, frame.h}));
    ASSERT_EQ(queued().size(), 1u);
    // The start is queued with the first real move, before the pill is let go.
    EXPECT_TRUE(std::holds_alternative<rc::MoveStarted>(queued()[0]));
}

// Shifts count from the anchor and not from the previous move: (350, 583) gives 50 and 20, so the
// region goes from (100, 200) to (150, 220). After release the anchor is the pill's new place, so
// (250, 583) means 100 to the left and the region ends at x 50.
TEST_F(Follow, TwoDragsEachMoveTheRecordedRegion) {
    // First drag: 50 right, 20 down, let go.
    regionframe::follow_move(app, 330, 570, true);
    regionframe::follow_move(app, 350, 583, true);
    ASSERT_TRUE(testsupport::FakeApp::wait_until([&] { return queued().size() == 2; }));
    const auto moved = std::get<rc::Moved>(queued()[1]);
    EXPECT_EQ(std::pair(moved.x, moved.y), std::pair(150, 220));
    EXPECT_EQ(regionframe::region_state(), (RegionState{1, 150, 220, 640, 360}));
    {
        // The active recording's own target must follow as well as the stored region, and it is
        // read under its lock because the watch's thread writes it.
        std::lock_guard lock(calls().active_lock);
        EXPECT_EQ(calls().active->target.region.x, 150);
    }
    // The pill goes beside the new region, which is the new anchor: just
    // after the recording is told of the move, on the watch's thread.
    const lib::ScreenRect beside{350, 583, 240, 56};
    // Both the remembered placement and the window's real bounds must agree, or the second drag
    // would be measured from a stale anchor.
    ASSERT_TRUE(testsupport::FakeApp::wait_until([&] {
        const auto placed = overlay::call_placement();
        return placed && placed->x == 350 && app.window_bounds("call").value_or(lib::ScreenRect{}) == beside;
    })) << app.window_bounds("call").value_or(lib::ScreenRect{}).x;
    EXPECT_EQ(testsupport::log_entries_starting(
                      "INFO плашка области отпущена: область (100, 200, 640, 360) -> (150, 220, 640, 360)")
                      .size(),
              1u);

    // Second drag from the new anchor: the frame moves again.
    regionframe::follow_move(app, 250, 583, true);
    ASSERT_TRUE(testsupport::FakeApp::wait_until([&] { return queued().size() == 4; }));
    EXPECT_TRUE(std::holds_alternative<rc::MoveStarted>(queued()[2]));
    EXPECT_EQ(regionframe::region_state(), (RegionState{1, 50, 220, 640, 360}));
    // The frame surrounds the region by 3 pixels: 50 - 3, 220 - 3, 640 + 6, 360 + 6.
    EXPECT_EQ(app.bounds["regionframe"], (lib::ScreenRect{47, 217, 646, 366}));
}

// The region is cleared between the drag and its release. The release compares the stored region
// with the one the drag began on, finds them different, logs a warning and neither stores a region
// nor queues a final move.
TEST_F(Follow, ARecordingThatEndedMeanwhileStoresNothing) {
    regionframe::follow_move(app, 400, 600, true);
    regionframe::set_state(std::nullopt);
    ASSERT_TRUE(testsupport::FakeApp::wait_until([] {
        return !testsupport::log_entries_starting(
                        "WARN плашка области отпущена, но область сменилась: была "
                        "(100, 200, 640, 360), сейчас None")
                        .empty();
    }));
    EXPECT_FALSE(regionframe::region_state());
    EXPECT_EQ(queued().size(), 1u);  // only the start of the drag
    regionframe::set_state(region);
}

// Moves of a window with another label are ignored, however far they go.
TEST_F(Follow, OnlyThePillIsFollowed) {
    const auto frame = app.bounds["regionframe"];
    regionframe::follow_plate(app, "dictation", 900, 900);
    EXPECT_EQ(app.bounds["regionframe"], frame);
}

}  // namespace
