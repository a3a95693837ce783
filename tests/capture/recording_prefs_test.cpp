/*
 * Checks how the recording section of the settings becomes on/off choices, with a default for
 * whatever is absent or unusable.
 */
#include "capture/recording_prefs.h"

#include <gtest/gtest.h>

namespace {

TEST(CaptureRecordingPrefs, DefaultsAndNumbers) {
    const auto none = capture::recording_prefs(nlohmann::json::object());
    EXPECT_TRUE(none.countdown && none.region_instant && none.system_audio && none.mic && none.open_editor);
    EXPECT_FALSE(none.camera || none.one_file);

    // Numbers count as on from 0.5 up. Text is not converted, so "1" leaves the camera at its
    // default, off.
    const std::pair<nlohmann::json, bool> camera[] = {
            {0.5, true}, {0.49, false}, {"1", false}, {true, true}, {false, false}, {1, true},
    };
    for (const auto& [value, on] : camera)
        EXPECT_EQ(capture::recording_prefs({{"recording", {{"camera", value}}}}).camera, on) << value;
    EXPECT_TRUE(capture::recording_prefs({{"recording", "not an object"}}).mic);
    EXPECT_FALSE(capture::recording_prefs({{"recording", {{"countdown", 0}}}}).countdown);
}

}  // namespace
