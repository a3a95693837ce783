/*
 * Checks picking a screen or window with the mouse: the overlay made for each monitor, the target
 * found under a point, and the prompt each overlay gets for it. pick_targets turns monitors into
 * overlays, target_at turns a point into a hit, and pick_prompt joins one overlay with that hit.
 * Hits are in desktop coordinates until pick_prompt makes them relative to a monitor.
 */
#include "capture/pick_hit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using capture::Box;
using capture::PickHit;
using capture::WindowCandidate;

// The label's number is the monitor's place in the list. The band is the gap between the monitor's
// top and its work area, divided by the scale: (-152 + 200) / 1.5 = 32.
TEST(CapturePick, TargetsAreTheMonitorsWithTheirTopBandInCssPixels) {
    const auto targets = capture::pick_targets({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                                                {{1920, -200, 2560, 1440}, {1920, -152, 2560, 1392}, 1.5},
                                                {{0, 1080, 800, 600}, {0, 1100, 800, 580}, 0.0}});
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0].label, "capture-pick-0");
    EXPECT_EQ(targets[0].top, 0.0);
    EXPECT_EQ(targets[1].label, "capture-pick-1");
    EXPECT_EQ(targets[1].x, 1920);
    EXPECT_EQ(targets[1].top, 32.0);
    EXPECT_EQ(targets[2].top, 2000.0);  // a scale of 0 divides by 0.01
}

// All that follows the prefix must be a number that fits 64 bits. One leading plus is accepted, a
// minus is not, and 18446744073709551616 is 2^64, one more than fits.
TEST(CapturePick, NumberedLabels) {
    const struct {
        const char* label;
        const char* prefix;
        std::optional<std::uint64_t> number;
    } cases[] = {
            {"capture-pick-0", "capture-pick-", 0},
            {"capture-pick-+2", "capture-pick-", 2},
            {"capture-pick-", "capture-pick-", {}},
            {"capture-pick-x", "capture-pick-", {}},
            {"capture-pick-+", "capture-pick-", {}},
            {"capture-pick--1", "capture-pick-", {}},
            {"region-1a", "region-", {}},
            {"region-18446744073709551616", "region-", {}},
            {"region-12", "region-", 12},
            {"capture", "capture-pick-", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(capture::numbered_label(c.label, c.prefix), c.number) << c.label;
}

// The second output stands to the right of the first and is 360 px shorter, which leaves a strip
// below it that belongs to no output. It has no model, so its description is the size alone.
std::vector<screenrec::DxgiOutput> two_outputs() {
    screenrec::DxgiOutput first;
    first.index = 0;
    first.primary = true;
    first.w = 2560, first.h = 1440;
    first.model = "DELL U2720Q";
    screenrec::DxgiOutput second;
    second.index = 1;
    second.x = 2560, second.w = 1920, second.h = 1080;
    return {first, second};
}

// Left and top edges belong to an output, right and bottom ones do not: x = 2560 is already the
// second screen, and y = 1079 is its last row. The label counts from 1 while id keeps the index
// from 0.
TEST(CapturePick, ScreenHitNamesTheOutput) {
    const auto outputs = two_outputs();
    const auto first = capture::target_at(true, 10, 10, {}, outputs);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->label, "Экран 1 · основной");
    EXPECT_EQ(first->sub, "2560×1440 · DELL U2720Q");
    EXPECT_TRUE(first->is_screen);
    const auto second = capture::target_at(true, 2560, 1079, {}, outputs);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->label, "Экран 2");
    EXPECT_EQ(second->sub, "1920×1080");
    EXPECT_EQ(second->id, 1u);
    EXPECT_FALSE(capture::target_at(true, 2560, 1080, {}, outputs));  // the gap below the smaller screen
}

// Candidates are listed from the top down, and the first whose hit rectangle holds the point
// decides, even if it can't be picked: (150, 150) gives nothing although the last window covers it
// too. The dialog is hit by its first rectangle but reported with the second, hence x = 240 and w
// = 420.
TEST(CapturePick, TheTopmostWindowUnderTheMouseDecides) {
    const std::vector<WindowCandidate> windows{
            {false, 0, 0, {100, 100, 200, 200}, {}},                           // ours: hides what is below
            {true, 0x400001, 42, {250, 250, 400, 300}, {240, 220, 420, 340}},  // a dialog framed as its owner
            {true, 0x500001, 43, {0, 0, 1000, 800}, {0, 0, 1000, 800}},
    };
    EXPECT_FALSE(capture::target_at(false, 150, 150, windows, {}));
    const auto dialog = capture::target_at(false, 260, 400, windows, {});
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->window, 0x400001u);
    EXPECT_EQ(dialog->id, 42u);
    EXPECT_EQ((std::pair{dialog->x, dialog->w}), (std::pair{240, 420u}));
    const auto below = capture::target_at(false, 900, 700, windows, {});
    ASSERT_TRUE(below);
    EXPECT_EQ(below->window, 0x500001u);
    EXPECT_FALSE(capture::target_at(false, 1000, 10, windows, {}));
}

// The hit covers x from 1800 to 2200 and so shows on both monitors; on the right one it starts at
// 1800 - 1920 = -120. The numbers stay in physical pixels, uncut and unscaled, and the scale
// travels beside them as unit.
TEST(CapturePick, PromptIsTheHitRelativeToEachMonitor) {
    const auto targets = capture::pick_targets(
            {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0}, {{1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, 2.0}});
    PickHit spanning;
    spanning.label = "Firefox";
    spanning.x = 1800, spanning.y = 100, spanning.w = 400, spanning.h = 300;
    const auto left = capture::pick_prompt(targets[0], false, spanning);
    const auto right = capture::pick_prompt(targets[1], false, spanning);
    EXPECT_EQ(left["rect"], (nlohmann::json{{"x", 1800}, {"y", 100}, {"w", 400}, {"h", 300}}));
    EXPECT_EQ(right["rect"], (nlohmann::json{{"x", -120}, {"y", 100}, {"w", 400}, {"h", 300}}));
    EXPECT_EQ(right["label"], "Firefox");
    EXPECT_EQ(right["unit"], 2.0);
    EXPECT_EQ(right["hint"], "Нажмите на окно для записи");

    // 1520 + 400 = 1920, so the two only touch; without a shared pixel the rectangle is null and
    // the label empty.
    PickHit touching = spanning;
    touching.x = 1520;  // ends exactly at the right monitor's left edge
    const auto none = capture::pick_prompt(targets[1], true, touching);
    EXPECT_TRUE(none["rect"].is_null());
    EXPECT_EQ(none["label"], "");
    EXPECT_EQ(none["kind"], "screen");
    auto bad = targets[0];
    bad.scale = NAN;
    EXPECT_TRUE(capture::pick_prompt(bad, true, std::nullopt)["unit"].is_null());
}

}  // namespace
