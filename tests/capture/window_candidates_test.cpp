/*
 * Checks which X11 windows count as recordable, and how a stack of them, topmost first, becomes
 * the list that a pointer position is matched against. The first test takes an accepted window and
 * spoils one property at a time. The second builds a stack of seven windows, turns it into
 * candidates and passes that same list to the hit lookup, so both stages are checked on one
 * layout.
 */
#include <gtest/gtest.h>

#include "capture/pick_hit.h"
#include "recwin/recordable.h"

namespace {

using platform::XWindowFacts;

XWindowFacts window(std::uint64_t id, std::uint32_t pid, platform::XRect rect, std::string title = "Окно") {
    XWindowFacts w;
    w.id = id;
    w.viewable = true;
    w.title = std::move(title);
    w.pid = pid;
    w.rect = rect;
    return w;
}

TEST(RecordableWindow, Rules) {
    // The size sits exactly on the lower limit: 120 by 80 passes, while 119 wide or 79 high is
    // refused below.
    const auto ok = window(1, 50, {0, 0, 120, 80});
    EXPECT_TRUE(recwin::is_recordable_window(ok));
    const struct {
        const char* why;
        void (*spoil)(XWindowFacts&);
    } refused[] = {
            {"unmapped", [](XWindowFacts& w) { w.viewable = false; }},
            {"iconified", [](XWindowFacts& w) { w.hidden = true; }},
            {"another desktop", [](XWindowFacts& w) { w.on_current_desktop = false; }},
            {"untitled", [](XWindowFacts& w) { w.title.clear(); }},
            {"a dock or utility", [](XWindowFacts& w) { w.normal_or_dialog = false; }},
            {"a dialog of another window", [](XWindowFacts& w) { w.transient_for = 7; }},
            {"119 wide", [](XWindowFacts& w) { w.rect->w = 119; }},
            {"79 high", [](XWindowFacts& w) { w.rect->h = 79; }},
            {"no bounds", [](XWindowFacts& w) { w.rect.reset(); }},
    };
    for (const auto& r : refused) {
        // Every case spoils a fresh copy, so a refusal can only come from that one property.
        auto w = ok;
        r.spoil(w);
        EXPECT_FALSE(recwin::is_recordable_window(w)) << r.why;
    }
}

TEST(WindowCandidates, TopFirstWithOurWindowsBlockingAndDialogsFramingTheirOwner) {
    constexpr std::uint32_t us = 10;
    auto pick = window(1, us, {0, 0, 1920, 1080}, capture::kPickTitle);
    auto main = window(2, us, {1100, 0, 300, 300}, "Velmora");
    auto click_through = window(3, 77, {0, 0, 1920, 1080}, "Оверлей");
    click_through.empty_input_shape = true;
    auto dialog = window(4, 20, {300, 300, 200, 100}, "Сохранить как");
    dialog.transient_for = 5;
    auto owner = window(5, 20, {200, 200, 1000, 700}, "Редактор");
    auto iconified = window(6, 30, {0, 0, 500, 500});
    iconified.hidden = true;
    auto small = window(7, 40, {1500, 0, 100, 100});
    const auto list = capture::window_candidates({pick, main, click_through, dialog, owner, iconified, small}, us);

    // Seven windows leave four entries: the picker, the click-through overlay and the iconified
    // window drop out, while main, dialog, owner and small keep their order.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_FALSE(list[0].recordable);  // our main window hides what is below
    EXPECT_EQ(list[0].hit.x, 1100);
    EXPECT_TRUE(list[1].recordable);
    EXPECT_EQ(list[1].window, 5u);
    EXPECT_EQ(list[1].pid, 20u);
    // The dialog keeps its own 200-pixel hit area but carries the id and the 1000-pixel frame of
    // window 5, its owner through transient_for.
    EXPECT_EQ(list[1].hit.w, 200u);
    EXPECT_EQ(list[1].frame.w, 1000u);
    EXPECT_TRUE(list[2].recordable);
    EXPECT_EQ(list[2].window, 5u);
    EXPECT_FALSE(list[3].recordable);  // too small: blocks but is not framed

    // The point lies inside the dialog, which spans 300 to 500 by 300 to 400, yet the answer is
    // the owner with its x of 200.
    const auto hit = capture::target_at(false, 350, 350, list, {});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->window, 5u);
    EXPECT_EQ(hit->x, 200);
    EXPECT_FALSE(capture::target_at(false, 1150, 150, list, {}));  // ours, above the editor
}

}  // namespace
