// The monitor a small window falls back to: the one the desktop marks
// primary, else the one at the desktop's origin, else the first.
#include "overlay/monitors.h"

#include <gtest/gtest.h>

namespace {

TEST(OverlayMonitors, ThePrimaryIsTheMarkedOneElseTheOriginsElseTheFirst) {
    const lib::MonitorArea left{{-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1040}, 1.0};
    const lib::MonitorArea origin{{0, 0, 2560, 1440}, {0, 0, 2560, 1400}, 2.0};
    lib::MonitorArea marked{{3000, 0, 1920, 1080}, {3000, 0, 1920, 1080}, 1.0};
    marked.primary = true;
    const lib::MonitorArea off{{100, 100, 800, 600}, {100, 100, 800, 600}, 1.0};
    struct Case {
        std::vector<lib::MonitorArea> monitors;
        int primary_x;
    };
    for (const auto& c : std::vector<Case>{{{left, origin, marked}, 3000}, {{left, origin}, 0}, {{off, left}, 100}}) {
        const auto m = overlay::primary_monitor(c.monitors);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->rect.x, c.primary_x);
    }
    EXPECT_FALSE(overlay::primary_monitor({}));
}

}  // namespace
