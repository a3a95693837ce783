// The region road under openbox: region selection lays a selector over the
// monitor, kept above; an XTest drag records that rectangle: the selectors go
// and the frame appears 3 pixels outside it, above everything, with an empty
// input shape, so a click inside it reaches the window below. On two
// monitors each gets its own selector and a drag on the second is framed
// there. Without a compositor the selector dims a picture of the desktop.
// Pictures are kept in the build folder (screens/region_*.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gui/gui_support.h"
#include "gui/probe_steps.h"
#include "gui/two_monitors.h"
#include "gui/x_windows.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using guitest::Background;
using guitest::Box;
using guitest::eventually;
using guitest::shown;
using guitest::X;

bool has_state(const X& x, Window w, const std::string& state) {
    const auto states = x.states(w);
    return std::find(states.begin(), states.end(), state) != states.end();
}

class RegionRoad : public testsupport::TempEnvTest {};

// The region frame once it shows, or 0 after 10 s.
Window shown_frame(X& x) {
    Window frame = 0;
    eventually(
            [&] {
                const auto frames = shown(x, "Область записи");
                frame = frames.empty() ? 0 : frames.front();
                return frame != 0;
            },
            std::chrono::seconds(10));
    return frame;
}

// Presses at (1100, 300) and drags to (1500, 600) without releasing.
void press_and_drag(X& x) {
    x.move(1100, 300);
    XTestFakeButtonEvent(x.display(), 1, True, CurrentTime);
    XSync(x.display(), False);
    for (int step = 1; step <= 10; ++step) {
        x.move(1100 + 40 * step, 300 + 30 * step);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

// Whether the region page reported that drag's whole rectangle drawn.
bool drag_drawn(const fs::path& probe_log) {
    return eventually([&] {
        const auto steps = guitest::probe_steps(testsupport::read_text(probe_log));
        return steps.count("drawn") && steps.at("drawn") == nlohmann::json{1100, 300, 400, 300};
    });
}

TEST_F(RegionRoad, ADragIsRecordedAndFramed) {
    const fs::path shots = fs::path(VELMORA_BUILD_DIR) / "screens";
    fs::create_directories(shots);
    X x;
    ASSERT_NE(x.display(), nullptr);
    std::optional<Background> compositor;
    guitest::start_compositor(x, env.root(), compositor);
    Background below({VELMORA_TEST_WINDOW, "Под рамкой", "1920", "1080"}, env.root(), env.root() / "below.log");
    ASSERT_TRUE(eventually([&] { return x.find("Под рамкой") != 0; }, std::chrono::seconds(20)));
    // The window below takes clicks before anything covers it (clicked again
    // until it answers: a press before it is mapped is lost).
    const auto pressed = [&] {
        return testsupport::read_text(env.root() / "below.log").find("press 1400 500") != std::string::npos;
    };
    ASSERT_TRUE(eventually(
            [&] {
                x.click(1400, 500);
                return eventually(pressed, std::chrono::seconds(1));
            },
            std::chrono::seconds(30)));

    Background probe(std::vector<std::string>{VELMORA_REGION_PROBE}, env.root(), env.root() / "probe.log");
    ASSERT_TRUE(eventually([&] {
        return guitest::probe_steps(testsupport::read_text(env.root() / "probe.log")).count("region");
    })) << testsupport::read_text(env.root() / "probe.log");
    const auto selectors = shown(x, "Выделите область");
    ASSERT_EQ(selectors.size(), 1u);
    EXPECT_EQ(x.box(selectors[0]), (Box{0, 0, 1920, 1080}));
    EXPECT_TRUE(has_state(x, selectors[0], "_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(has_state(x, selectors[0], "_NET_WM_STATE_SKIP_TASKBAR"));

    // A drag from (1100, 300) to (1500, 600), pictured before the release.
    press_and_drag(x);
    // The page shows the whole drag before it is pictured.
    EXPECT_TRUE(drag_drawn(env.root() / "probe.log")) << testsupport::read_text(env.root() / "probe.log");
    guitest::take_picture(shots / "region_select.png", std::chrono::milliseconds(500));
    XTestFakeButtonEvent(x.display(), 1, False, CurrentTime);
    XSync(x.display(), False);

    // The countdown shows the frame around the region; the selectors are gone.
    const Window frame = shown_frame(x);
    ASSERT_NE(frame, 0u) << testsupport::read_text(env.root() / "probe.log");
    EXPECT_TRUE(shown(x, "Выделите область").empty());
    EXPECT_EQ(x.box(frame), (Box{1097, 297, 406, 306}));
    EXPECT_TRUE(has_state(x, frame, "_NET_WM_STATE_ABOVE"));
    ASSERT_TRUE(eventually([&] {
        return guitest::probe_steps(testsupport::read_text(env.root() / "probe.log")).count("frame");
    })) << testsupport::read_text(env.root() / "probe.log");
    guitest::take_picture(shots / "region_frame.png", std::chrono::milliseconds(500));

    // The shape is set right after the window is made: wait for it, not for a time.
    ASSERT_TRUE(eventually([&] { return x.input_shape(frame).empty(); }, std::chrono::seconds(10)));
    const auto order = x.stacking();
    const auto at = [&](Window w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
    const Window under = x.find("Под рамкой");
    for (const auto w : order)
        if (w != frame && at(w) > at(under) && guitest::viewable(x, w)) {
            const Box b = x.box(w);
            ASSERT_FALSE(1300 >= b.x && 1300 < b.x + b.w && 450 >= b.y && 450 < b.y + b.h)
                    << x.name(w) << " covers the point clicked";
        }
    x.click(1300, 450);
    EXPECT_TRUE(eventually(
            [&] {
                return testsupport::read_text(env.root() / "below.log").find("press 1300 450") != std::string::npos;
            },
            std::chrono::seconds(30)))
            << "a click inside the frame did not reach the window below; under the pointer:\n"
            << x.under_pointer() << "the frame: " << frame << "\n"
            << testsupport::read_text(env.root() / "probe.log");
}

// Without a compositing manager (openbox alone) the frame keeps only its line:
// the region shows the window below, not a black inside.
TEST_F(RegionRoad, WithoutACompositorTheRegionShowsTheWindowBelow) {
    const fs::path shots = fs::path(VELMORA_BUILD_DIR) / "screens";
    fs::create_directories(shots);
    X x;
    ASSERT_NE(x.display(), nullptr);
    Background below({VELMORA_TEST_WINDOW, "Под рамкой", "1920", "1080"}, env.root(), env.root() / "below.log");
    ASSERT_TRUE(eventually([&] { return x.find("Под рамкой") != 0; }, std::chrono::seconds(20)));
    const Box inside{1110, 310, 380, 280};
    guitest::take_picture(env.root() / "before.png", std::chrono::milliseconds(500), inside);
    const double before = guitest::mean_luma(env.root() / "before.png");
    ASSERT_GT(before, 40);

    Background probe(std::vector<std::string>{VELMORA_REGION_PROBE}, env.root(), env.root() / "probe.log");
    ASSERT_TRUE(eventually([&] {
        return guitest::probe_steps(testsupport::read_text(env.root() / "probe.log")).count("region");
    })) << testsupport::read_text(env.root() / "probe.log");
    press_and_drag(x);
    XTestFakeButtonEvent(x.display(), 1, False, CurrentTime);
    XSync(x.display(), False);
    const Window frame = shown_frame(x);
    ASSERT_NE(frame, 0u) << testsupport::read_text(env.root() / "probe.log");
    ASSERT_TRUE(eventually([&] { return x.bounding_shape(frame).size() == 4; }, std::chrono::seconds(10)));
    EXPECT_EQ(guitest::bounding(x.bounding_shape(frame)), (Box{0, 0, 406, 306}));
    guitest::take_picture(shots / "region_frame_plain.png", std::chrono::milliseconds(500));
    guitest::take_picture(env.root() / "after.png", std::chrono::milliseconds(0), inside);
    EXPECT_NEAR(guitest::mean_luma(env.root() / "after.png"), before, 8);
}

// Without a compositing manager the selector shows the desktop's picture
// beneath its dim, not a black monitor, and the rectangle being drawn shows
// it undimmed.
TEST_F(RegionRoad, WithoutACompositorTheSelectorDimsThePictureOfTheDesktop) {
    const fs::path shots = fs::path(VELMORA_BUILD_DIR) / "screens";
    fs::create_directories(shots);
    X x;
    ASSERT_NE(x.display(), nullptr);
    Background below({VELMORA_TEST_WINDOW, "Под выделением", "1920", "1080"}, env.root(), env.root() / "below.log");
    ASSERT_TRUE(eventually([&] { return x.find("Под выделением") != 0; }, std::chrono::seconds(20)));
    const Box drawn{1110, 310, 380, 280};
    const Box outside{400, 600, 300, 200};
    guitest::take_picture(env.root() / "drawn_before.png", std::chrono::milliseconds(500), drawn);
    guitest::take_picture(env.root() / "outside_before.png", std::chrono::milliseconds(0), outside);
    const double drawn_before = guitest::mean_luma(env.root() / "drawn_before.png");
    const double outside_before = guitest::mean_luma(env.root() / "outside_before.png");
    ASSERT_GT(drawn_before, 40);
    ASSERT_GT(outside_before, 40);

    Background probe(std::vector<std::string>{VELMORA_REGION_PROBE}, env.root(), env.root() / "probe.log");
    ASSERT_TRUE(eventually([&] {
        return guitest::probe_steps(testsupport::read_text(env.root() / "probe.log")).count("region");
    })) << testsupport::read_text(env.root() / "probe.log");
    ASSERT_EQ(shown(x, "Выделите область").size(), 1u);
    // The dim lets a little over half of the light through (alpha 0.42).
    guitest::take_picture(shots / "region_select_plain.png", std::chrono::milliseconds(1000));
    guitest::take_picture(env.root() / "dimmed.png", std::chrono::milliseconds(0), outside);
    EXPECT_NEAR(guitest::mean_luma(env.root() / "dimmed.png"), outside_before * 0.58, 12);

    press_and_drag(x);
    EXPECT_TRUE(drag_drawn(env.root() / "probe.log")) << testsupport::read_text(env.root() / "probe.log");
    guitest::take_picture(shots / "region_drawn_plain.png", std::chrono::milliseconds(500));
    guitest::take_picture(env.root() / "drawn.png", std::chrono::milliseconds(0), drawn);
    guitest::take_picture(env.root() / "dimmed_beside.png", std::chrono::milliseconds(0), outside);
    XTestFakeButtonEvent(x.display(), 1, False, CurrentTime);
    XSync(x.display(), False);
    EXPECT_NEAR(guitest::mean_luma(env.root() / "drawn.png"), drawn_before, 8);
    EXPECT_NEAR(guitest::mean_luma(env.root() / "dimmed_beside.png"), outside_before * 0.58, 12);
}

TEST_F(RegionRoad, EachMonitorGetsASelectorAndADragOnTheSecondIsFramedThere) {
    if (!fs::exists(guitest::kDummyDriver)) GTEST_SKIP() << "no dummy X driver for two monitors";
    guitest::TwoMonitors desktop;
    const auto started = desktop.start(env);
    ASSERT_EQ(started, "");
    X x;
    ASSERT_NE(x.display(), nullptr);
    const Atom wm = XInternAtom(x.display(), "WM_S0", False);
    ASSERT_TRUE(eventually([&] { return XGetSelectionOwner(x.display(), wm) != None; }, std::chrono::seconds(10)));
    x.move(2500, 500);

    Background probe(std::vector<std::string>{VELMORA_REGION_PROBE}, env.root(), env.root() / "probe.log");
    ASSERT_TRUE(eventually([&] {
        return guitest::probe_steps(testsupport::read_text(env.root() / "probe.log")).count("region");
    })) << testsupport::read_text(env.root() / "probe.log");
    EXPECT_EQ(guitest::probe_steps(testsupport::read_text(env.root() / "probe.log")).at("region"), 2);
    std::vector<Box> boxes;
    for (const auto w : shown(x, "Выделите область")) {
        boxes.push_back(x.box(w));
        EXPECT_TRUE(has_state(x, w, "_NET_WM_STATE_ABOVE"));
    }
    std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.x < b.x; });
    EXPECT_EQ(boxes, (std::vector<Box>{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}));

    // A drag from (2100, 200) to (2500, 500) on the second monitor.
    x.move(2100, 200);
    XTestFakeButtonEvent(x.display(), 1, True, CurrentTime);
    XSync(x.display(), False);
    for (int step = 1; step <= 10; ++step) {
        x.move(2100 + 40 * step, 200 + 30 * step);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    XTestFakeButtonEvent(x.display(), 1, False, CurrentTime);
    XSync(x.display(), False);
    const Window frame = shown_frame(x);
    ASSERT_NE(frame, 0u) << testsupport::read_text(env.root() / "probe.log");
    EXPECT_TRUE(shown(x, "Выделите область").empty());
    EXPECT_EQ(x.box(frame), (Box{2097, 197, 406, 306}));
}

}  // namespace
