// The capture panel as a real window under openbox: a dock takes 40 pixels off
// the bottom, the panel sits centred above it, kept above, out of the taskbar,
// and takes the mouse only on its bar (and on a device list while one is
// shown): a click above the bar reaches the window below. A picture is kept in
// the build folder (screens/capture_panel*.png) for a look by eye. With and
// without a compositing manager.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gui/gui_support.h"
#include "gui/probe_steps.h"
#include "gui/x_windows.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using guitest::Background;
using guitest::bounding;
using guitest::Box;
using guitest::eventually;
using guitest::take_picture;
using guitest::viewable;
using guitest::X;

// With a compositing manager and without one, as users have both.
class CapturePanelWindow : public testsupport::TempEnvTest, public testing::WithParamInterface<bool> {};

TEST_P(CapturePanelWindow, SitsAboveTheDockKeptOnTopAndPassesClicksAboveItsBar) {
    const fs::path shots = fs::path(VELMORA_BUILD_DIR) / "screens";
    fs::create_directories(shots);
    X x;
    ASSERT_NE(x.display(), nullptr);
    std::optional<Background> compositor;
    if (GetParam()) guitest::start_compositor(x, env.root(), compositor);
    Background dock({VELMORA_TEST_WINDOW, "Док", "1920", "40", "dock"}, env.root(), env.root() / "dock.log");
    Background below({VELMORA_TEST_WINDOW, "Под панелью", "1200", "700"}, env.root(), env.root() / "below.log");
    ASSERT_TRUE(eventually([&] { return x.find("Док") && x.find("Под панелью"); }, std::chrono::seconds(20)));
    x.move(960, 540);

    Background probe(std::vector<std::string>{VELMORA_CAPTURE_PROBE}, env.root(), env.root() / "probe.log");
    ASSERT_TRUE(eventually([&] {
        return guitest::probe_steps(testsupport::read_text(env.root() / "probe.log")).count("panel");
    })) << testsupport::read_text(env.root() / "probe.log");
    const Window panel = x.find("Захват видео");
    ASSERT_NE(panel, 0u);
    // Only the bar takes the mouse.
    EXPECT_EQ(bounding(x.input_shape(panel)), (Box{0, 256, 588, 60}));

    // 1920 × 1080 with 40 pixels of dock: 588 × 316 at (666, 696).
    EXPECT_EQ(x.box(panel), (Box{666, 696, 588, 316}));
    const auto states = x.states(panel);
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_NE(std::find(states.begin(), states.end(), state), states.end()) << state;
    const auto order = x.stacking();
    const auto at = [&](Window w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
    EXPECT_GT(at(panel), at(x.find("Под панелью")));

    take_picture(shots / (std::string("capture_panel") + (GetParam() ? "" : "_plain") + ".png"));
    x.click(700, 720);
    EXPECT_TRUE(eventually(
            [&] { return testsupport::read_text(env.root() / "below.log").find("press 700 720") != std::string::npos; },
            std::chrono::seconds(5)))
            << "a click above the bar did not reach the window below";
    // A blank stretch of the bar, between the camera's list button and the close button.
    x.click(1165, 982);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(testsupport::read_text(env.root() / "below.log").find("press 1165 982"), std::string::npos)
            << "a click on the bar went through it";

    // With a list shown, the list takes the mouse too.
    ASSERT_TRUE(eventually(
            [&] { return guitest::probe_steps(testsupport::read_text(env.root() / "probe.log")).count("list"); }));
    const auto with_list = x.input_shape(panel);
    EXPECT_EQ(bounding(with_list), (Box{0, 40, 588, 276}));

    // A window pick over the probe's main window, maximised: the picker
    // stands above every window shown, and the main window goes out of the
    // way as for a region, so the picker frames the window under the mouse.
    ASSERT_TRUE(eventually(
            [&] { return guitest::probe_steps(testsupport::read_text(env.root() / "probe.log")).count("pick"); },
            std::chrono::seconds(30)));
    Window picker = 0;
    ASSERT_TRUE(eventually(
            [&] {
                picker = x.find("Выбор для записи");
                return picker && viewable(x, picker) && !viewable(x, x.find("Velmora"));
            },
            std::chrono::seconds(10)))
            << "the picker is not up, or the maximised main window still shows";
    const auto stacked = x.stacking();
    const auto picker_at = std::find(stacked.begin(), stacked.end(), picker);
    for (auto w = picker_at + 1; w != stacked.end(); ++w)
        EXPECT_FALSE(viewable(x, *w) && x.name(*w) != "Док") << x.name(*w) << " stands above the picker";
    const Box below_box = x.box(x.find("Под панелью"));
    std::vector<Box> others;
    for (const auto w : x.stacking())
        if (viewable(x, w) && x.name(w) != "Под панелью" && x.name(w) != "Захват видео" &&
            x.name(w) != "Выбор для записи")
            others.push_back(x.box(w));
    const auto free_point = [&]() -> std::optional<std::pair<int, int>> {
        for (int py = below_box.y + 10; py < below_box.y + below_box.h; py += 10)
            for (int px = below_box.x + 10; px < below_box.x + below_box.w; px += 10)
                if (std::none_of(others.begin(), others.end(), [&](const Box& b) {
                        return px >= b.x && px < b.x + b.w && py >= b.y && py < b.y + b.h;
                    }))
                    return std::pair{px, py};
        return std::nullopt;
    }();
    ASSERT_TRUE(free_point) << [&] {
        std::string covering;
        for (const auto w : x.stacking())
            if (viewable(x, w)) {
                const Box b = x.box(w);
                covering += x.name(w) + " " + std::to_string(b.x) + "," + std::to_string(b.y) + " " +
                            std::to_string(b.w) + "x" + std::to_string(b.h) + "\n";
            }
        return covering;
    }();
    x.move(free_point->first, free_point->second);
    ASSERT_TRUE(eventually([&] {
        return guitest::probe_steps(testsupport::read_text(env.root() / "probe.log")).count("framed");
    })) << testsupport::read_text(env.root() / "probe.log");
    const auto steps = guitest::probe_steps(testsupport::read_text(env.root() / "probe.log"));
    EXPECT_EQ(steps.at("pick"), "");
    EXPECT_EQ(x.box(picker), (Box{0, 0, 1920, 1080}));
    const auto& framed = steps.at("framed");
    EXPECT_EQ((Box{framed[0].get<int>(), framed[1].get<int>(), framed[2].get<int>(), framed[3].get<int>()}), below_box);
    EXPECT_EQ(framed[4], "Velmora_test_window");
    take_picture(shots / (std::string("capture_pick") + (GetParam() ? "" : "_plain") + ".png"),
                 std::chrono::milliseconds(3000));

    // Esc: the picker goes, the panel comes back.
    XTestFakeKeyEvent(x.display(), XKeysymToKeycode(x.display(), XK_Escape), True, CurrentTime);
    XSync(x.display(), False);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    XTestFakeKeyEvent(x.display(), XKeysymToKeycode(x.display(), XK_Escape), False, CurrentTime);
    XSync(x.display(), False);
    EXPECT_TRUE(eventually([&] { return !viewable(x, picker) && viewable(x, panel); }, std::chrono::seconds(10)))
            << testsupport::read_text(env.root() / "probe.log");
}

INSTANTIATE_TEST_SUITE_P(Desktops, CapturePanelWindow, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Composited" : "Plain"; });

}  // namespace
