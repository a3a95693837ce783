// The region selection windows and their commands on a fake window shell:
// one window per monitor, the cursor's monitor handled last and focused, the
// view each page gets, one rectangle across monitors, and what a cancel brings back.
#include "capture/region_select.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "calls/calls.h"
#include "capture/mic_meter.h"
#include "capture/panel.h"
#include "lib/app_hooks.h"
#include "lib/state_store.h"
#include "screenrec/starting.h"
#include "support/command_call.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/temp_env.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using testsupport::call_command;
using testsupport::FakeWebview;

// The band is taken off the top of the work area only: a height of 1080 with a band of 40 gives a
// work area from y = 40, 1040 high.
lib::MonitorArea monitor(int x, int y, int w, int h, int band = 0, double scale = 1.0) {
    return {{x, y, w, h}, {x, y + band, w, h - band}, scale};
}

// Two monitors stand side by side, and the cursor at (2500, 700) is on the second, so region-1 is
// the cursor's window in these tests unless one moves it. Much of what the commands touch is
// process-wide, such as the state store, the focus flag and the microphone meter, so each test has
// to leave it at rest.
class RegionSelect : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::ensure_process_states();
        // The state store outlives a single test, so Calls is registered only when it is not there
        // yet.
        if (!lib::states().has<calls::Calls>()) lib::states().manage(std::make_shared<calls::Calls>());
        lib::set_app(&app);
        app.monitor_areas = {monitor(0, 0, 1920, 1080, 40), monitor(1920, 0, 2560, 1440, 0, 2.0)};
        app.cursor = std::pair{2500, 700};
    }
    // Hiding the windows ends the focus follower, which runs on its own and is therefore waited
    // for. The meter is stopped and its starters awaited next, and the app pointer goes last, so
    // that nothing begun in one test works on into the following one.
    void TearDown() override {
        capture::hide_region_windows(app);
        testsupport::FakeApp::wait_until([] { return !capture::REGION_FOCUS_ACTIVE.load(); });
        capture::stop_mic_meter();
        capture::wait_mic_meter_starters_for_tests();
        lib::set_app(nullptr);
    }
    // The sender's label matters: the region commands use it to tell which monitor's page is
    // calling.
    testsupport::CallOutcome call(const std::string& name, json args = json::object(),
                                  const std::string& from = "main") {
        return call_command(name, std::move(args), std::make_shared<FakeWebview>(from));
    }
    // Recorded actions read as the action, a space and the window's label, so "show region-1"
    // gives "show". The space is part of the match, which keeps a label from matching the tail of
    // a longer one.
    std::vector<std::string> actions_on(const std::string& label) {
        std::vector<std::string> out;
        for (const auto& a : app.actions())
            if (a.ends_with(" " + label)) out.push_back(a.substr(0, a.size() - label.size() - 1));
        return out;
    }

    testsupport::FakeApp& app = testsupport::make_fake_app();
    testsupport::EventRecorder events;
};

// The band is the work area's top minus the monitor's, divided by the scale: 48 / 1.5 = 32, and 30
// / 0.01 = 3000 when there is no scale. A work area that starts above the monitor would give -50
// and is held at 0.
TEST(RegionView, TopBandInPagePixels) {
    const config::Config none;
    struct Case {
        lib::MonitorArea m;
        json top;
    };
    const std::vector<Case> cases = {
            {monitor(0, 0, 2880, 1620, 48, 1.5), 32.0},           // a bar 48 physical pixels high at 150 %
            {monitor(0, 0, 1920, 1080, 0, 1.0), 0.0},             // the work area begins at the top
            {monitor(0, 0, 1920, 1080, 30, 0.0), 3000.0},         // no scale: divided by 0.01
            {{{0, 100, 800, 600}, {0, 50, 800, 600}, 1.0}, 0.0},  // a work area above the monitor
    };
    for (const auto& c : cases) EXPECT_EQ(capture::region_view(none, c.m)["top"], c.top) << c.m.work.y;
    EXPECT_EQ(capture::region_view(none, monitor(-1920, -200, 1920, 1080))["origin"],
              (json{{"x", -1920}, {"y", -200}}));
}

// Without a monitor the origin and the band are 0, while the settings still apply: high quality
// raises the height limit to 2160 from the default 1080, and region_instant is on unless switched
// off.
TEST(RegionView, WithoutAMonitorAndFromTheSettings) {
    config::Config settings;
    settings["recording"] = {{"region_instant", false}, {"quality", "high"}};
    EXPECT_EQ(capture::region_view(settings, std::nullopt),
              (json{{"instant", false}, {"max_h", 2160}, {"origin", {{"x", 0}, {"y", 0}}}, {"top", 0.0}}));
    EXPECT_EQ(capture::region_view(config::Config{}, std::nullopt)["instant"], true);
    EXPECT_EQ(capture::region_view(config::Config{}, std::nullopt)["max_h"], 1080);
}

// A point outside all monitors falls back to index 0, and only an empty list gives no index.
TEST(RegionLayout, TheCursorsMonitorElseTheFirst) {
    const std::vector<lib::MonitorArea> two = {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1920, 1080)};
    EXPECT_EQ(capture::cursor_monitor(two, 1919, 1079), 0u);
    EXPECT_EQ(capture::cursor_monitor(two, 1920, 0), 1u);  // right and bottom edges belong to the next
    EXPECT_EQ(capture::cursor_monitor(two, 5000, 10), 0u);
    EXPECT_EQ(capture::cursor_monitor(two, -1, 10), 0u);
    EXPECT_EQ(capture::cursor_monitor({}, 0, 0), std::nullopt);
}

TEST_F(RegionSelect, OneWindowPerMonitorTheCursorsLastAndFocused) {
    capture::open_region_select(app);
    ASSERT_EQ(app.built.size(), 2u);
    for (const auto& window : app.built) {
        EXPECT_EQ(window.url, "region.html");
        EXPECT_EQ(window.title, "Выделите область");
        EXPECT_TRUE(window.transparent && window.always_on_top && window.skip_taskbar);
        EXPECT_FALSE(window.decorations || window.resizable || window.visible);
    }
    EXPECT_EQ(app.built[0].label, "region-0");  // the other monitor first
    EXPECT_EQ(app.bounds["region-0"], (lib::ScreenRect{0, 0, 1920, 1080}));
    EXPECT_EQ(app.bounds["region-1"], (lib::ScreenRect{1920, 0, 2560, 1440}));
    EXPECT_EQ(actions_on("region-0"), std::vector<std::string>{"show"});
    // Only the cursor's window is focused; region-0 is merely shown, as the exact lists prove.
    EXPECT_EQ(actions_on("region-1"), (std::vector<std::string>{"show", "focus"}));

    const auto resets = events.all();
    std::vector<std::pair<std::string, json>> got;
    for (const auto& e : resets)
        if (e.name == "region:reset") got.emplace_back(e.label, e.payload);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, "region-0");
    // The reset carries all the page needs to draw afresh. Its top is 40 because the first monitor
    // has a band of 40 at scale 1.
    EXPECT_EQ(got[0].second, (json{{"instant", true},
                                   {"max_h", 1080},
                                   {"origin", {{"x", 0}, {"y", 0}}},
                                   {"top", 40.0},
                                   {"label", "region-0"},
                                   {"backdrop", nullptr}}));
    EXPECT_EQ(got[1].first, "region-1");
    EXPECT_EQ(got[1].second["origin"], (json{{"x", 1920}, {"y", 0}}));

    // The page asks the same view.
    EXPECT_EQ(call("rec_region_view", json::object(), "region-1").value(), got[1].second);
    // The main window is no region page, so it gets the view without a monitor, whose origin is 0,
    // 0.
    EXPECT_EQ(call("rec_region_view", json::object(), "main").value()["origin"], (json{{"x", 0}, {"y", 0}}));
}

// The first opening builds three windows and the second none, so the count stays at 3: hiding
// keeps windows for reuse. Only the one whose monitor has gone is destroyed.
TEST_F(RegionSelect, WindowsAreReusedAndThoseOfAGoneMonitorDestroyed) {
    app.monitor_areas.push_back(monitor(4480, 0, 1920, 1080));
    capture::open_region_select(app);
    capture::hide_region_windows(app);
    app.monitor_areas.pop_back();
    capture::open_region_select(app);
    EXPECT_EQ(app.built.size(), 3u);
    EXPECT_FALSE(app.has_window("region-2"));
    EXPECT_TRUE(app.window_visible("region-0").value_or(false));
    EXPECT_TRUE(app.window_visible("region-1").value_or(false));
}

// With no window to focus, the focus follower must not be left running.
TEST_F(RegionSelect, NoMonitorNoWindow) {
    app.monitor_areas.clear();
    capture::open_region_select(app);
    EXPECT_TRUE(app.built.empty());
    EXPECT_FALSE(capture::REGION_FOCUS_ACTIVE.load());
}

// The window where the drag began is skipped, since clearing it would wipe the selection being
// drawn. The events are sorted by label because their order does not matter here.
TEST_F(RegionSelect, ADragClearsTheOtherMonitorsOnly) {
    app.monitor_areas.push_back(monitor(4480, 0, 1920, 1080));
    capture::open_region_select(app);
    ASSERT_TRUE(call("rec_region_began", json::object(), "region-1").resolved());
    std::vector<std::pair<std::string, json>> cleared;
    for (const auto& e : events.all())
        if (e.name == "region:clear") cleared.emplace_back(e.label, e.payload);
    std::sort(cleared.begin(), cleared.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ASSERT_EQ(cleared.size(), 2u);
    EXPECT_EQ(cleared[0].first, "region-0");
    EXPECT_EQ(cleared[1].first, "region-2");
    EXPECT_EQ(cleared[0].second, (json{{"from", "region-1"}}));
}

TEST_F(RegionSelect, TheFocusFollowsTheMouseAndEndsWithTheWindows) {
    capture::open_region_select(app);
    ASSERT_TRUE(capture::REGION_FOCUS_ACTIVE.load());
    { app.cursor = std::pair{100, 100}; }
    // Opening gave region-0 a show and no focus, so the single focus counted here must come from
    // the follower noticing the cursor on the first monitor.
    EXPECT_TRUE(testsupport::FakeApp::wait_until([&] {
        const auto a = actions_on("region-0");
        return std::count(a.begin(), a.end(), "focus") == 1;
    }));
    capture::hide_region_windows(app);
    EXPECT_TRUE(testsupport::FakeApp::wait_until([] { return !capture::REGION_FOCUS_ACTIVE.load(); }));
}

// main_minimized records that the selection itself minimised the main window, and the cancel uses
// it to bring the window back. A main window that was hidden from the start is left alone, and the
// flag stays false.
TEST_F(RegionSelect, MainWindowMinimisedOnlyWhenShown) {
    app.add_window("main");
    app.show_window("main");
    ASSERT_TRUE(call("rec_show_region").resolved());
    EXPECT_TRUE(screenrec::main_minimized.load());
    EXPECT_EQ(actions_on("main"), (std::vector<std::string>{"show", "minimize"}));

    // From the settings screen: a cancel restores the main window, no panel.
    ASSERT_TRUE(call("rec_region_cancel", json::object(), "region-1").resolved());
    // A missing window would count as visible here, so this also checks that the window still
    // exists and is only hidden.
    EXPECT_FALSE(app.window_visible("region-0").value_or(true));
    EXPECT_FALSE(app.window_visible("region-1").value_or(true));
    EXPECT_EQ(actions_on("main").back(), "unminimize");
    EXPECT_FALSE(app.has_window(capture::kPanelLabel));

    app.hide_window("main");
    ASSERT_TRUE(call("rec_show_region").resolved());
    EXPECT_FALSE(screenrec::main_minimized.load());
}

// Picking a region hides the panel and sets PANEL_REOPEN, and a cancel uses that up. The second
// cancel comes after the panel was closed by command and must not open it again.
TEST_F(RegionSelect, FromThePanelACancelBringsThePanelBackOnce) {
    ASSERT_TRUE(call("capture_open").resolved());
    ASSERT_TRUE(call("capture_pick", {{"kind", "region"}}, capture::kPanelLabel).resolved());
    EXPECT_FALSE(capture::panel_visible(app));
    EXPECT_TRUE(capture::PANEL_REOPEN.load());
    EXPECT_TRUE(app.window_visible("region-1").value_or(false));

    ASSERT_TRUE(call("rec_region_cancel", json::object(), "region-1").resolved());
    EXPECT_TRUE(capture::panel_visible(app));
    call("capture_close");
    ASSERT_TRUE(call("rec_region_cancel", json::object(), "region-1").resolved());
    EXPECT_FALSE(capture::panel_visible(app));
}

TEST_F(RegionSelect, StartingHidesTheWindowsForGoodAndKeepsThePanelAway) {
    ASSERT_TRUE(call("capture_open").resolved());
    ASSERT_TRUE(call("capture_pick", {{"kind", "region"}}, capture::kPanelLabel).resolved());
    // The clock starts before the command, so the bound covers the whole call, including the pause
    // between hiding the windows and starting the recorder.
    const auto began = std::chrono::steady_clock::now();
    // No display here: the recorder refuses, after the windows had time to go.
    const auto out = call("rec_start_region", {{"x", 10}, {"y", 10}, {"w", 63}, {"h", 200}}, "region-0");
    EXPECT_GE(std::chrono::steady_clock::now() - began, 250ms);
    ASSERT_TRUE(out.rejected());
    EXPECT_FALSE(app.window_visible("region-0").value_or(true));
    // The start drops the promise to reopen the panel even though the recorder refuses, so the
    // later cancel has nothing to bring back.
    EXPECT_FALSE(capture::PANEL_REOPEN.load());
    ASSERT_TRUE(call("rec_region_cancel", json::object(), "region-1").resolved());
    EXPECT_FALSE(capture::panel_visible(app));
}

// A fractional x, a negative width and a missing height are each refused while the arguments are
// read. The window is still visible at the end, which shows that the command had not begun to hide
// anything.
TEST_F(RegionSelect, StartArgumentsAreCheckedBeforeAnything) {
    capture::open_region_select(app);
    for (const json& args : {json{{"x", 1.5}, {"y", 0}, {"w", 100}, {"h", 100}},
                             json{{"x", 0}, {"y", 0}, {"w", -4}, {"h", 100}}, json{{"x", 0}, {"y", 0}, {"w", 100}}}) {
        const auto out = call("rec_start_region", args, "region-0");
        ASSERT_TRUE(out.rejected()) << args;
        EXPECT_NE(out.error().find("for command `rec_start_region`"), std::string::npos) << out.error();
    }
    EXPECT_TRUE(app.window_visible("region-0").value_or(false));
}

}  // namespace
