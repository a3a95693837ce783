/*
 * Drives the start of a recording from the request to the point where the engine is asked, with a
 * real X display and a fake app. A start checks its target, counts down for three seconds unless
 * the setting is off, and can be cancelled by a flag or by Escape. Since it blocks meanwhile, most
 * tests run it on another thread and steer it through the process-wide is_starting,
 * countdown_cancel and starts_running. Every start here ends in an error; the tests tell the
 * outcomes apart by that error, the events sent, the windows and the current view.
 */
#include "screenrec/start.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "calls/call_window.h"
#include "calls/rule_commands.h"
#include "config/config.h"
#include "lib/state_store.h"
#include "recwin/view.h"
#include "screenrec/countdown.h"
#include "screenrec/session_start.h"
#include "screenrec/starting.h"
#include "support/event_recorder.h"
#include "support/app_states.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/temp_env.h"
#include "support/x_display.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TempEnvTest;

// The program's own windows are a shell stand-in; the display, its monitors,
// windows and keys are real.
class ScreenrecStart : public TempEnvTest {
protected:
    void SetUp() override {
        testsupport::reset_app_states();
        app.add_window("main");
        // Marks the main window as minimised for a start, so that a cancel has something to bring
        // back.
        screenrec::main_minimized.store(true);
    }
    void TearDown() override { std::this_thread::sleep_for(400ms); }  // the pill's settle thread sees it shown and ends
    // Runs the start on a worker thread, as the commands do.
    std::future<lib::Status> start_async(calls::CaptureTarget target) {
        // The target is captured by value because the parameter is gone once this function
        // returns. The future's destructor waits for the thread, so a test that leaves early still
        // does not outrun its start.
        return std::async(std::launch::async, [this, target] { return screenrec::start(app, target); });
    }
    // Waits up to 200 * 10 ms = 2 s for the countdown to begin. Tests set countdown_cancel only
    // after this, when there is a countdown to cancel.
    static void wait_for_countdown() {
        for (int i = 0; i < 200 && !screenrec::is_starting.load(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(screenrec::is_starting.load());
    }

    // Members are built in this order and destroyed in reverse, so the display is there before the
    // app and outlives it. The env it takes belongs to the base class and is already built.
    testsupport::XDisplay display{env};
    testsupport::FakeApp app;
    testsupport::EventRecorder events;
};

TEST_F(ScreenrecStart, CancelledByTheCommand) {
    auto started = start_async(screenrec::monitor_recording(0));
    wait_for_countdown();
    const auto payload = screenrec::countdown_payload();
    EXPECT_EQ(payload["title"], "Экран");
    EXPECT_EQ(payload["total_ms"], 3000);
    EXPECT_EQ(payload["region"], false);
    // Time is already running when the payload is read, so only the upper bound is certain.
    EXPECT_LE(payload["left_ms"].get<int>(), 3000);
    screenrec::countdown_cancel.store(true);
    // Waits for the start to finish; the state and events checked below are settled only after
    // that.
    const auto result = started.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "запись отменена");
    EXPECT_FALSE(screenrec::is_starting.load());
    EXPECT_TRUE(screenrec::countdown_payload().is_null());
    // The pill was not showing before the countdown, so it is not kept after it.
    EXPECT_EQ(events.payloads("countdown:end"), (std::vector<nlohmann::json>{{{"keep", false}}}));
    EXPECT_EQ(testsupport::log_entries_starting("INFO запись: отсчёт").size(), 1u);
    const auto actions = app.actions();
    EXPECT_NE(std::find(actions.begin(), actions.end(), "unminimize main"), actions.end());
    EXPECT_TRUE(recwin::current_view().is_null());  // nothing shown after a cancel
}

TEST_F(ScreenrecStart, EscapeCancelsOnlyWhenPressedDuringTheCountdown) {
    auto pressed = start_async(screenrec::region_recording(100, 100, 300, 200));
    wait_for_countdown();
    EXPECT_EQ(screenrec::countdown_payload()["region"], true);
    std::this_thread::sleep_for(100ms);
    display.escape_key(true);  // as long as a person's press: the key is sampled every 15 ms
    std::this_thread::sleep_for(100ms);
    display.escape_key(false);
    const auto cancelled = pressed.get();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "запись отменена");

    // Held from before the start: the countdown runs out and the start goes on.
    display.escape_key(true);
    const auto began = std::chrono::steady_clock::now();
    const auto held = screenrec::start(app, screenrec::monitor_recording(0));
    display.escape_key(false);
    ASSERT_FALSE(held);
    EXPECT_NE(held.error(), "запись отменена");
    // The countdown lasts 3000 ms, so a shorter run would mean that the held key had cut it off.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 3s);
}

TEST_F(ScreenrecStart, TargetsThatCannotBeRecordedAreShown) {
    const auto open = display.open_window("Открыто");
    const auto checked =
            screenrec::check_window_target(screenrec::window_recording(static_cast<std::uint32_t>(open.pid), open.id));
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(checked->program, "velmora_test_window");
    EXPECT_EQ(checked->label, "Velmora_test_window");  // as the program is named to people
    const auto window = display.open_window("Закроется");
    // Closed at once, which leaves an id and a process that no longer belong to any window.
    testsupport::XDisplay::close_window(window);
    struct Case {
        calls::CaptureTarget target;
        std::string shown;
        bool retry_pick;
    };
    // The second case joins a live window's id with this test's own process: the two must match,
    // otherwise the window counts as gone. The region is 63 wide and 300 high, so one short side
    // is enough to refuse it. An audio target has no picture to record and gets the general text.
    // Only a vanished window offers to pick again.
    const Case cases[] = {
            {screenrec::window_recording(static_cast<std::uint32_t>(window.pid), window.id),
             "Этого окна уже нет. Выберите окно заново.", true},
            {screenrec::window_recording(static_cast<std::uint32_t>(::getpid()), open.id),
             "Этого окна уже нет. Выберите окно заново.", true},
            {screenrec::region_recording(10, 10, 63, 300), "Область слишком маленькая — выделите побольше.", false},
            {calls::CaptureTarget::audio(), "Не удалось начать запись. Подробности — в журнале приложения.", false},
    };
    for (const auto& c : cases) {
        const auto result = screenrec::start(app, c.target);
        ASSERT_FALSE(result);
        const auto view = recwin::current_view();
        EXPECT_EQ(view["view"], "error");
        EXPECT_EQ(view["text"], c.shown);
        EXPECT_EQ(view["retry_pick"], c.retry_pick);
    }
    // All these refusals come before the countdown, and each failed start has taken itself off the
    // running count.
    EXPECT_TRUE(events.payloads("countdown:start").empty());
    EXPECT_EQ(screenrec::starts_running.load(), 0u);
    testsupport::XDisplay::close_window(open);
}

TEST_F(ScreenrecStart, WithoutCountdownTheEngineIsAskedAtOnce) {
    // The setting is read at the start, so it has to be saved before the call.
    ASSERT_TRUE(config::save({{"recording", {{"countdown", false}}}}));
    const auto result = screenrec::start(app, screenrec::monitor_recording(0));
    ASSERT_FALSE(result);
    EXPECT_TRUE(events.payloads("countdown:start").empty());
    EXPECT_TRUE(events.payloads("countdown:end").empty());
    // The engine's refusal is shown as the window shows technical texts.
    EXPECT_EQ(recwin::current_view()["text"], "Не удалось начать запись. Подробности — в журнале приложения.")
            << result.error();
}

TEST_F(ScreenrecStart, MonitorChoice) {
    display.split_in_two();
    const auto outputs = screenrec::dxgi_outputs();
    ASSERT_EQ(outputs.size(), 2u);
    // Without a choice the primary is taken, here the right half. The value returned is the index
    // in the server's list, not the place in the sorted one.
    EXPECT_EQ(screenrec::check_monitor_present(std::nullopt).value(), outputs[1].index);  // the primary
    EXPECT_EQ(screenrec::check_monitor_present(outputs[0].index).value(), outputs[0].index);
    EXPECT_EQ(screenrec::check_monitor_present(99).error(), "Этого экрана больше нет. Выберите экран заново.");
    // The region lies in the right half, which begins at 960, yet keeps its x of 1000 in
    // whole-display coordinates. Odd sizes go down to even ones: 101 to 100 and 77 to 76.
    const auto region = screenrec::region_monitor({1000, 100, 101, 77});
    ASSERT_TRUE(region);
    EXPECT_EQ(region->x, 1000);
    EXPECT_EQ(region->w, 100u);
    EXPECT_EQ(region->h, 76u);
}

// The countdown shows in the pill, with its cancel button, and the pill's
// status tells it; a call prompt that comes meanwhile waits for its end.
TEST_F(ScreenrecStart, TheCountdownShowsInThePillAndAPromptWaitsForItsEnd) {
    auto started = start_async(screenrec::region_recording(100, 100, 400, 300));
    wait_for_countdown();
    // The pill is shown by another thread, so its window is polled for and not checked at once.
    ASSERT_TRUE(testsupport::FakeApp::wait_until([&] { return app.window_visible("call").value_or(false); }));
    // Collapsed, 240 wide beside a region.
    EXPECT_EQ(app.window_bounds("call")->w, 240);
    const auto status = calls::status(lib::states().get<calls::Calls>());
    ASSERT_TRUE(status["countdown"].is_object()) << status.dump();
    EXPECT_EQ(status["countdown"]["title"], "Область");
    EXPECT_EQ(status["countdown"]["region"], true);
    // The prompt arrives while the pill belongs to the countdown, so it is put off and the width
    // stays 240.
    calls::open_call_prompt(app);
    EXPECT_EQ(app.window_bounds("call")->w, 240);  // still the countdown's
    screenrec::countdown_cancel.store(true);
    ASSERT_FALSE(started.get());
    // The pill was hidden before, but the waiting prompt needs it now, so it is kept.
    EXPECT_EQ(events.payloads("countdown:end"), (std::vector<nlohmann::json>{{{"keep", true}}}));
    // The prompt has its own size, placed 24 from the top and 24 from the right edge: 1516 + 380 =
    // 1896 on a display 1920 wide.
    EXPECT_EQ(*app.window_bounds("call"), (lib::ScreenRect{1516, 24, 380, 110}));
    EXPECT_TRUE(app.window_visible("call").value_or(false));
    EXPECT_TRUE(calls::status(lib::states().get<calls::Calls>())["countdown"].is_null());
    // The pending mark is shared with other threads and is read under its lock. It is down again
    // because the prompt has been shown.
    std::lock_guard lock(calls::pill_pending().lock);
    EXPECT_FALSE(calls::pill_pending().value);
}

// At the countdown's end the pill goes back to what it was: closed when it
// was not showing, at its old place when it was.
TEST_F(ScreenrecStart, ThePillReturnsToWhatItWasBeforeTheCountdown) {
    struct Case {
        bool showing;
        bool keep;
    };
    const lib::ScreenRect before{700, 900, 332, 56};
    app.add_window("call");
    ASSERT_TRUE(app.set_window_bounds("call", before));
    for (const auto& c : {Case{true, true}, Case{false, false}}) {
        if (c.showing)
            app.show_window("call");
        else
            app.hide_window("call");
        // A recorder for each round, so that the second one does not see the end event of the
        // first.
        testsupport::EventRecorder seen;
        auto started = start_async(screenrec::monitor_recording(0));
        wait_for_countdown();
        ASSERT_TRUE(testsupport::FakeApp::wait_until([&] { return app.window_visible("call").value_or(false); }));
        screenrec::countdown_cancel.store(true);
        ASSERT_FALSE(started.get());
        EXPECT_EQ(seen.payloads("countdown:end"), (std::vector<nlohmann::json>{{{"keep", c.keep}}})) << c.showing;
        EXPECT_EQ(app.window_visible("call").value_or(false), c.showing);
        // The old place matters only for a pill that was showing; a closed one is just checked to
        // be hidden.
        if (c.showing) {
            EXPECT_EQ(*app.window_bounds("call"), before);
        }
    }
}

// A main window the user does not see is not minimised for a start, and so
// not brought up when the countdown is cancelled.
TEST_F(ScreenrecStart, AHiddenMainWindowStaysHidden) {
    // Undoes what SetUp marked, since here the window is hidden and was never minimised.
    screenrec::main_minimized.store(false);
    app.hide_window("main");
    screenrec::request_screen_start(app, std::nullopt);
    wait_for_countdown();
    screenrec::countdown_cancel.store(true);
    // The request returns no future to wait on, so the running count is polled for up to 300 * 10
    // ms = 3 s. The actions are read only after that, when nothing can add to them for this start.
    for (int i = 0; i < 300 && screenrec::starts_running.load() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(screenrec::starts_running.load(), 0u);
    const auto actions = app.actions();
    EXPECT_EQ(std::find(actions.begin(), actions.end(), "minimize main"), actions.end());
    EXPECT_EQ(std::find(actions.begin(), actions.end(), "unminimize main"), actions.end());
}

}  // namespace
