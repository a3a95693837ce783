// The windows the recording window offers, on a private X display with
// openbox: other programs' windows topmost first, iconified ones left out
// until a pick raises them again.
#include "recwin/lists.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/screens.h"
#include "recwin/recordable.h"
#include "support/temp_env.h"
#include "support/x_display.h"

namespace {

using namespace std::chrono_literals;

// The second argument, 77, stands for the asking program's own process id. Of the six candidates
// only 1 and 6 survive, in their input order: 2 has that id, 3 has no id, 4 has id 0, and 5 has a
// real id but an empty input shape.
TEST(RecwinRecordable, OnlyOtherProgramsWindowsThatTheRuleAccepts) {
    platform::XWindowFacts ok;
    ok.viewable = true;
    ok.title = "Окно";
    ok.rect = platform::XRect{0, 0, 400, 300};
    // Each call copies the acceptable window, so a candidate differs from it only in what its line
    // sets, and a dropped one points to a single cause.
    auto with_pid = [&](std::uint64_t id, std::optional<std::uint32_t> pid) {
        auto w = ok;
        w.id = id;
        w.pid = pid;
        return w;
    };
    auto clickless = with_pid(5, 10);
    clickless.empty_input_shape = true;
    const auto kept = recwin::recordable_windows(
            {with_pid(1, 10), with_pid(2, 77), with_pid(3, std::nullopt), with_pid(4, 0), clickless, with_pid(6, 11)},
            77);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].id, 1u);
    EXPECT_EQ(kept[1].id, 6u);
}

class RecwinWindowList : public testsupport::TempEnvTest {
protected:
    // Built from the base class's environment, which exists by then because bases are constructed
    // before members.
    testsupport::XDisplay display{env};
};

TEST_F(RecwinWindowList, TopmostFirstIconifiedLeftOutUntilRaised) {
    const auto back = display.open_window("Черновик");
    const auto front = display.open_window("Отчёт");
    auto list = recwin::list_windows();
    // Fatal on a wrong count, since the entries are indexed right after.
    ASSERT_EQ(list.size(), 2u) << list;
    EXPECT_EQ(list[0]["title"], "Отчёт");
    EXPECT_EQ(list[0]["hwnd"], static_cast<std::int64_t>(front.id));
    EXPECT_EQ(list[0]["pid"], static_cast<std::uint32_t>(front.pid));
    EXPECT_EQ(list[0]["exe"], "velmora_test_window");
    EXPECT_TRUE(list[0]["app"].is_string());
    // An icon is optional, but when given it must be an inline image address.
    EXPECT_TRUE(list[0]["icon"].is_null() || list[0]["icon"].get<std::string>().starts_with("data:image/"));
    EXPECT_EQ(list[1]["hwnd"], static_cast<std::int64_t>(back.id));

    display.iconify(back.id, true);
    std::this_thread::sleep_for(300ms);  // the window manager marks it
    list = recwin::list_windows();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["title"], "Отчёт");

    // A picked window comes back and to the front.
    platform::x_raise_window(back.id);
    // Raising takes effect asynchronously, so the active window is polled for up to 50 × 50 ms,
    // about 2.5 seconds, and the expectation below reports a timeout.
    for (int i = 0; i < 50 && platform::x_active_window() != back.id; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(platform::x_active_window(), back.id);
    EXPECT_FALSE(platform::x_window_hidden(back.id));
    list = recwin::list_windows();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["title"], "Черновик");
    testsupport::XDisplay::close_window(back);
    testsupport::XDisplay::close_window(front);
}

}  // namespace
