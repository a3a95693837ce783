/*
 * Checks which window of a call's program is filmed and what happens when filming cannot start.
 * The choice itself is tested as a plain function on made-up candidates. The search runs on a
 * private X display with real windows, and its outcome is read from the log and from the events
 * sent to the interface, so the order of the calls matters: log entries add up over the test.
 */
#include "screenrec/windows/call_video.h"

#include <gtest/gtest.h>

#include <thread>

#include "config/config.h"
#include "support/app_states.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/temp_env.h"
#include "support/x_display.h"

namespace {

using screenrec::windows::CallWindowCandidate;
using namespace std::chrono_literals;
using testsupport::TempEnvTest;

// The third field of a candidate says whether it is in front, the fourth is its size. Being in
// front beats any size, then the larger wins, and a tie goes to the earlier entry. The result is
// an index into the list, not a window id, and is empty for an empty list.
TEST(ScreenrecCallVideo, WhichWindowOfTheCallIsRecorded) {
    struct Case {
        const char* what;
        std::vector<CallWindowCandidate> candidates;
        std::optional<std::size_t> chosen;
    };
    const Case cases[] = {
            {"none", {}, std::nullopt},
            {"the larger", {{1, 1, false, 100}, {2, 1, false, 200}}, 1},
            {"the smaller in front", {{1, 1, false, 200}, {2, 1, true, 100}}, 1},
            {"in front stays", {{1, 1, true, 100}, {2, 1, false, 900}}, 0},
            {"equal: the upper", {{1, 1, false, 100}, {2, 1, false, 100}}, 0},
            {"unreadable size", {{1, 1, false, 0}, {2, 1, false, 1}}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(screenrec::windows::choose_call_window(c.candidates), c.chosen) << c.what;
}

class ScreenrecCallWindow : public TempEnvTest {
protected:
    // Application state is shared by the whole process, so each test starts by resetting it.
    void SetUp() override { testsupport::reset_app_states(); }
    testsupport::XDisplay display{env};
    testsupport::FakeApp app;
    testsupport::EventRecorder events;
};

TEST_F(ScreenrecCallWindow, FindsTheCallProgramsWindowAndFallsBackToSound) {
    const auto back = display.open_window("Созвон сзади");
    const auto front = display.open_window("Созвон спереди");
    const auto listed = screenrec::windows::recordable_windows();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].title, "Созвон спереди");  // topmost first
    EXPECT_EQ(listed[0].hwnd, front.id);
    EXPECT_EQ(listed[0].pid, std::uint32_t(front.pid));
    EXPECT_EQ(listed[0].exe, "velmora_test_window");
    EXPECT_EQ(listed[1].hwnd, back.id);

    // A relative folder: the video cannot start, the call is recorded as sound.
    ASSERT_TRUE(config::save({{"recording", {{"dir", "relative/folder"}}}}));
    // The program's name is given in capitals while the listed one is in small letters, so the
    // match must ignore case. The window is found and logged before the start fails on the folder,
    // which is why one information line and one warning are both expected.
    screenrec::windows::call_window_video(app, "Созвон", "VELMORA_TEST_WINDOW");
    const auto found = testsupport::log_entries_starting("INFO запись созвона: окно ");
    ASSERT_EQ(found.size(), 1u);
    // The ending names the size and says the window is in front, which shows that the front one of
    // two windows from the same program was picked.
    EXPECT_TRUE(found[0].ends_with(", 401×301, на переднем плане)")) << found[0];
    EXPECT_EQ(testsupport::log_entries_starting("WARN созвон: видео не началось (").size(), 1u);
    const auto views = events.payloads("rec:view");
    ASSERT_FALSE(views.empty());
    // Only the last view counts, since others may come before the notice.
    EXPECT_EQ(views.back()["view"], "notice");
    EXPECT_EQ(views.back()["title"], "Видео не началось");

    // Minimised windows are not recordable; a browser is never searched.
    display.iconify(back.id, true);
    display.iconify(front.id, true);
    std::this_thread::sleep_for(300ms);  // the window manager marks them
    EXPECT_TRUE(screenrec::windows::recordable_windows().empty());
    screenrec::windows::call_window_video(app, "Созвон", "velmora_test_window");
    screenrec::windows::call_window_video(app, "Созвон", "firefox");
    // Still the single entry from the first search: neither the minimised windows nor the
    // browser's name added one.
    EXPECT_EQ(testsupport::log_entries_starting("INFO запись созвона: окно ").size(), 1u);
    testsupport::XDisplay::close_window(back);
    testsupport::XDisplay::close_window(front);
}

}  // namespace
