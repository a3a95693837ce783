/*
 * Checks how the display server's monitors become the list offered to the user: sorted by
 * position, numbered, and named with a cleaned model name. The first tests feed made-up monitors
 * and names to pure functions, the later ones ask a real X display.
 */
#include "screenrec/outputs.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"
#include "support/x_display.h"

namespace {

using platform::XMonitor;
using testsupport::TempEnvTest;

// Sorting goes from left to right and then downwards, so the monitor at -1920 becomes number 1
// although the server lists it second. The last model is blank once cleaned and counts as absent.
TEST(ScreenrecOutputs, SortedNumberedAndNamed) {
    XMonitor primary{0, 0, 2560, 1440, true, 0, "DELL U2720Q"};
    XMonitor left{-1920, 0, 1920, 1080, false, 0, std::nullopt};
    XMonitor below{0, 1440, 1080, 1920, false, 90, " \u200b "};
    const auto outputs = screenrec::outputs_from({primary, left, below});
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_EQ(outputs[0].name, "Экран 1 · 1920×1080");
    EXPECT_EQ(outputs[0].index, 1u);  // its place in the server's list
    EXPECT_EQ(outputs[1].name, "Экран 2 · DELL U2720Q · 2560×1440 · основной");
    EXPECT_EQ(outputs[1].index, 0u);
    EXPECT_EQ(outputs[2].name, "Экран 3 · 1080×1920");
    EXPECT_EQ(outputs[2].model, std::nullopt);
    EXPECT_EQ(outputs[2].rotation, 90);
}

// Control characters turn into spaces, invisible format characters vanish, and runs of spaces
// shrink to one. Forty characters fit; longer names keep 39 plus an ellipsis, and a space left at
// the cut is dropped, hence 38 letters in the fourth case.
TEST(ScreenrecOutputs, ModelNamesCleaned) {
    const std::pair<std::string, std::string> cases[] = {
            {"  LG\tULTRA\u200eFINE  ", "LG ULTRAFINE"},
            {"Mon\u0001itor", "Mon itor"},
            {std::string(45, 'A'), std::string(39, 'A') + "…"},
            {std::string(38, 'A') + "  BBBBBB", std::string(38, 'A') + "…"},
            {std::string(40, 'A'), std::string(40, 'A')},
            {"\ufeff", ""},
    };
    for (const auto& [raw, clean] : cases) EXPECT_EQ(screenrec::clean_model_name(raw), clean) << raw;
}

class ScreenrecOutputsOnX : public TempEnvTest {};

TEST_F(ScreenrecOutputsOnX, TwoMonitorsOfTheDisplay) {
    testsupport::XDisplay display(env);
    ASSERT_EQ(screenrec::dxgi_outputs().size(), 1u);
    display.split_in_two();
    const auto outputs = screenrec::dxgi_outputs();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].x, 0);
    EXPECT_EQ(outputs[0].w, 960u);
    EXPECT_FALSE(outputs[0].primary);
    EXPECT_EQ(outputs[1].x, 960);
    EXPECT_EQ(outputs[1].h, 1080u);
    EXPECT_TRUE(outputs[1].primary);
    EXPECT_EQ(outputs[1].name, "Экран 2 · 960×1080 · основной");
    EXPECT_NE(outputs[0].index, outputs[1].index);
}

// An unreachable display is an empty list, not an error.
TEST_F(ScreenrecOutputsOnX, NoDisplayGivesNoMonitor) {
    env.set_env("DISPLAY", ":9999");
    EXPECT_TRUE(screenrec::dxgi_outputs().empty());
}

}  // namespace
