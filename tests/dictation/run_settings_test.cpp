// A run's settings from whatever config.json holds: junk falls back to the
// defaults, numbers are kept in their ranges.
#include "dictation/run_settings.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using nlohmann::json;

TEST(DictationRunSettings, JunkValuesGiveTheDefaultsAndNumbersStayInRange) {
    // One row gives the stored settings and the complete expected result, so a key left out of the
    // JSON checks its default: no maximum (0), 300, false, true, true.
    struct Case {
        const char* what;
        json settings;
        float max_sec, idle_stop_sec;
        bool live_insert, clipboard, commands;
    };
    // NaN compares false with both limits, so a plain clamp would let it through. Its row expects
    // the defaults, not a range limit.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Numbers serve as booleans, so 0.7 turns live_insert on and 0 turns clipboard off, but the
    // text "yes" leaves the default. Out of range, 1e12 becomes 86400 and -5 becomes 30.
    const Case cases[] = {
            {"nothing stored", json::object(), 0, 300, false, true, true},
            {"not an object", json::array({1, 2}), 0, 300, false, true, true},
            {"dictation is a string", json{{"dictation", "on"}}, 0, 300, false, true, true},
            {"texts and lists where numbers belong",
             json{{"dictation",
                   {{"max_sec", "600"},
                    {"idle_stop_sec", json::array()},
                    {"live_insert", "yes"},
                    {"clipboard", nullptr},
                    {"commands", json::object()}}}},
             0, 300, false, true, true},
            {"numbers out of range",
             json{{"dictation", {{"max_sec", 1e12}, {"idle_stop_sec", -5}, {"live_insert", 0.7}, {"clipboard", 0}}}},
             86400, 30, true, false, true},
            {"not a number", json{{"dictation", {{"max_sec", nan}, {"idle_stop_sec", nan}}}}, 0, 300, false, true,
             true},
            {"booleans", json{{"dictation", {{"live_insert", true}, {"clipboard", false}, {"commands", false}}}}, 0,
             300, true, false, false},
    };
    for (const auto& c : cases) {
        const auto s = dictation::RunSettings::from(c.settings, false);
        EXPECT_EQ(s.max_sec, c.max_sec) << c.what;
        EXPECT_EQ(s.idle_stop_sec, c.idle_stop_sec) << c.what;
        EXPECT_EQ(s.live_insert, c.live_insert) << c.what;
        EXPECT_EQ(s.clipboard, c.clipboard) << c.what;
        EXPECT_EQ(s.commands, c.commands) << c.what;
        // in_app comes from the second argument and not from the stored settings: false for each
        // row here, true in the call after the loop.
        EXPECT_FALSE(s.in_app) << c.what;
    }
    EXPECT_TRUE(dictation::RunSettings::from(json::object(), true).in_app);
}

}  // namespace
