// Which monitor a small window goes to: the one holding the point, else the
// primary, which on X11 is the one at the desktop's origin.
#include "overlay/monitors.h"

#include <gtest/gtest.h>

#include "support/fake_app.h"

namespace {

TEST(OverlayMonitors, ThePointsMonitorElseThePrimary) {
    auto& app = testsupport::make_fake_app();
    app.monitor_areas = {{{-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1040}, 1.0},
                         {{0, 0, 2560, 1440}, {0, 0, 2560, 1400}, 2.0},
                         {{3000, 0, 1920, 1080}, {3000, 0, 1920, 1080}, 1.0}};
    struct Case {
        int x, y;
        int monitor_x;
    };
    for (const auto& c : std::vector<Case>{{-5, 10, -1920},
                                           {0, 0, 0},
                                           {2559, 1439, 0},
                                           {3000, 5, 3000},
                                           {2800, 100, 0} /* the gap */,
                                           {100, -50, 0} /* above all */}) {
        const auto m = overlay::monitor_at(app, c.x, c.y);
        ASSERT_TRUE(m) << c.x;
        EXPECT_EQ(m->rect.x, c.monitor_x) << c.x << "," << c.y;
    }
    app.monitor_areas = {{{100, 100, 800, 600}, {100, 100, 800, 600}, 1.0}};
    EXPECT_EQ(overlay::monitor_at(app, 0, 0)->rect.x, 100);  // none at the origin: the first
    app.monitor_areas.clear();
    EXPECT_FALSE(overlay::monitor_at(app, 0, 0));
}

}  // namespace
