// The pills' windows through the application handle: built once, hidden
// from the task bar and focus, shown again on every request.
#include "overlay/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "overlay/release.h"
#include "overlay/call_pill.h"
#include "regionframe/state.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

using namespace std::chrono_literals;

class OverlayWindow : public testsupport::TempEnvTest {
protected:
    void TearDown() override { std::this_thread::sleep_for(300ms); }  // the settle thread sees the pill shown
    // Never destroyed: a settle thread may still ask it after the test on a loaded machine.
    testsupport::FakeApp& app = testsupport::make_fake_app();
};

TEST_F(OverlayWindow, BuiltOnceAsAPillAndShownOnEveryRequest) {
    overlay::ensure_window(app, "dictation", "dictation.html", "Диктовка", 188, 188, 0);
    overlay::ensure_window(app, "dictation", "dictation.html", "Диктовка", 188, 188, 0);
    ASSERT_EQ(app.built.size(), 1u);
    const auto& built = app.built[0];
    EXPECT_EQ(built.url, "dictation.html");
    EXPECT_EQ(built.title, "Диктовка");
    EXPECT_TRUE(built.transparent && built.always_on_top && built.skip_taskbar);
    EXPECT_FALSE(built.visible || built.focusable);
    EXPECT_FALSE(built.decorations);
    EXPECT_FALSE(built.resizable);
    const auto actions = app.actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "show dictation"), 2);
    EXPECT_TRUE(app.window_visible("dictation").value_or(false));
    // Placed on the work area the shell reports (the default monitor keeps 40 px for a dock).
    EXPECT_EQ(app.bounds["dictation"], (lib::ScreenRect{866, 836, 188, 188}));
    EXPECT_EQ(testsupport::log_entries_starting("INFO плашка «dictation» создана за ").size(), 1u);
}

TEST_F(OverlayWindow, ABuildFailureIsLoggedAndNothingElseHappens) {
    app.build_error = "нет дисплея";
    overlay::ensure_window(app, "call", "call.html", "Созвон", 380, 110, 1);
    EXPECT_EQ(testsupport::log_entries_starting("ERROR плашка «call» не создалась: нет дисплея").size(), 1u);
    EXPECT_TRUE(app.actions().empty());
}

TEST_F(OverlayWindow, TheCallPillGoesBesideTheRecordedRegionAndIsKeptOnTop) {
    regionframe::set_state(regionframe::RegionState{1, 100, 200, 640, 360});
    overlay::ensure_window(app, "call", "call.html", "Созвон", 240, 56, 3);
    EXPECT_EQ(app.bounds["call"], (lib::ScreenRect{300, 563, 240, 56}));
    ASSERT_TRUE(overlay::call_placement());
    EXPECT_EQ(overlay::call_placement()->y, 563);
    const auto actions = app.actions();
    EXPECT_NE(std::find(actions.begin(), actions.end(), "raise call"), actions.end());

    // Without a region: the bottom-right corner of the work area, and no anchor.
    regionframe::set_state(std::nullopt);
    overlay::ensure_window(app, "call", "call.html", "Созвон", 240, 56, 3);
    EXPECT_EQ(app.bounds["call"], (lib::ScreenRect{1656, 968, 240, 56}));
    EXPECT_FALSE(overlay::call_placement());
}

// A pill hidden at once (a call gone, a dictation over) stays hidden: the
// thread that shows it until the window manager has it up lets it be.
TEST_F(OverlayWindow, APillHiddenAtOnceIsNotShownAgain) {
    overlay::ensure_window(app, "dictation", "dictation.html", "Диктовка", 188, 188, 0);
    overlay::hide_window(app, "dictation");
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(app.window_visible("dictation").value_or(true));
    const auto actions = app.actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "show dictation"), 1);
}

TEST(OverlayGeneration, CountsPerLabel) {
    EXPECT_EQ(overlay::next_generation("generation-test"), 1u);
    EXPECT_EQ(overlay::next_generation("generation-test"), 2u);
    EXPECT_EQ(overlay::next_generation("generation-test"), 3u);
    EXPECT_EQ(overlay::next_generation("generation-other"), 1u);
}

}  // namespace
