/*
 * Checks with a table of settings when the folder watch counts as switched on, from the explicit
 * switch or, without one, from the folder.
 */
#include "watch/watch_settings.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(WatchSettings, SwitchOrFolderDecides) {
    struct Case {
        json settings;
        bool on;
    };
    // A switch that is present overrides the folder, even when it is null or text, which count as
    // off; numbers turn it on at 0.5 but not at 0.49.
    const Case cases[] = {
            {json::object(), false},
            {{{"watch_folder", "/w"}}, true},
            {{{"watch_folder", ""}}, false},
            {{{"watch_folder", 5}}, false},
            {{{"watch_enabled", true}}, true},
            {{{"watch_enabled", false}, {"watch_folder", "/w"}}, false},
            {{{"watch_enabled", 0.5}}, true},
            {{{"watch_enabled", 0.49}, {"watch_folder", "/w"}}, false},
            {{{"watch_enabled", "yes"}, {"watch_folder", "/w"}}, false},
            {{{"watch_enabled", nullptr}, {"watch_folder", "/w"}}, false},
            {json::array({1}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(watch::watch_enabled(c.settings), c.on) << c.settings.dump();
}

}  // namespace
