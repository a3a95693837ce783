// A screen pick on two monitors: one picker per monitor, each covering its
// own monitor exactly, kept above.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/gui_support.h"
#include "gui/probe_steps.h"
#include "gui/two_monitors.h"
#include "gui/x_windows.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using guitest::Background;
using guitest::Box;
using guitest::eventually;
using guitest::X;

class PickMonitors : public testsupport::TempEnvTest {};

TEST_F(PickMonitors, EachMonitorGetsItsOwnPicker) {
    if (!fs::exists(guitest::kDummyDriver)) GTEST_SKIP() << "no dummy X driver for two monitors";
    // Declared ahead of the X connection and the probe, so it is destroyed after both.
    guitest::TwoMonitors desktop;
    ASSERT_EQ(desktop.start(env), "");
    X x;
    ASSERT_NE(x.display(), nullptr);
    const Atom wm = XInternAtom(x.display(), "WM_S0", False);
    // A window manager owns the WM_S0 selection while it manages screen 0; the probe starts only
    // after that, since the kept-above state checked below is the window manager's to apply.
    ASSERT_TRUE(eventually([&] { return XGetSelectionOwner(x.display(), wm) != None; }, std::chrono::seconds(10)));

    const fs::path log = env.root() / "probe.log";
    Background probe(std::vector<std::string>{VELMORA_PICK_PROBE}, env.root(), log);
    // The probe prints this step only after the last monitor's page reports ready, so both windows
    // can be measured from here on.
    ASSERT_TRUE(eventually([&] { return guitest::probe_steps(testsupport::read_text(log)).count("pickers"); }))
            << testsupport::read_text(log);
    EXPECT_EQ(guitest::probe_steps(testsupport::read_text(log)).at("pickers"), 2);
    std::vector<Box> boxes;
    // With no window found the loop checks nothing; the comparison of boxes at the end then fails.
    for (const auto w : guitest::shown(x, "Выбор для записи")) {
        boxes.push_back(x.box(w));
        const auto states = x.states(w);
        EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE"), states.end());
    }
    // Windows may be listed in any order; sorting by left edge puts the monitor at 0 before the
    // one at 1920.
    std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.x < b.x; });
    EXPECT_EQ(boxes, (std::vector<Box>{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}));
}

}  // namespace
