#include "screenrec/capture_geometry.h"

#include <gtest/gtest.h>

namespace {

using screenrec::DxgiOutput;

std::vector<DxgiOutput> two_monitors() {
    DxgiOutput left;
    left.index = 0;
    left.x = 0;
    left.w = 960;
    left.h = 1080;
    DxgiOutput right = left;
    right.index = 1;
    right.output = 1;
    right.x = 960;
    right.primary = true;
    return {left, right};
}

TEST(ScreenrecRegion, PlacedOnTheMonitorOfItsCentreAndClipped) {
    struct Case {
        std::int32_t x, y;
        std::uint32_t w, h;
        std::optional<std::uint32_t> monitor;
        std::int32_t rx = 0, ry = 0;
        std::uint32_t rw = 0, rh = 0;
    };
    const Case cases[] = {
            {100, 50, 101, 77, 0, 100, 50, 100, 76},       {1000, 10, 64, 64, 1, 40, 10, 64, 64},
            {1000, 10, 65, 65, 1, 40, 10, 64, 64},         {1000, 10, 63, 200, std::nullopt},
            {900, 0, 200, 100, 1, 0, 0, 140, 100},          // centre on the right one, clipped at its left edge
            {-50, -50, 200, 200, 0, 0, 0, 150, 150},        // partly off the desktop: clipped at its corner
            {3000, 3000, 200, 200, std::nullopt},           // off every monitor
            {1800, 1000, 400, 400, 1, 840, 1000, 120, 80},  // centre off the desktop: largest overlap
    };
    for (const auto& c : cases) {
        const auto placed = screenrec::monitor_for_rect(two_monitors(), c.x, c.y, c.w, c.h);
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) + "x" +
                     std::to_string(c.h));
        ASSERT_EQ(placed.has_value(), c.monitor.has_value());
        if (!placed) continue;
        EXPECT_EQ(placed->output.index, *c.monitor);
        EXPECT_EQ(placed->x, c.rx);
        EXPECT_EQ(placed->y, c.ry);
        EXPECT_EQ(placed->w, c.rw);
        EXPECT_EQ(placed->h, c.rh);
    }
}

TEST(ScreenrecRegion, TieGoesToTheLaterMonitor) {
    // Centre (960, 540) lies on the right one's left edge: inside it.
    EXPECT_EQ(screenrec::monitor_index_for_rect({{0, 0, 960, 1080}, {960, 0, 960, 1080}}, {860, 440, 200, 200}), 1u);
    // Equal overlap, centre outside both: the later one.
    EXPECT_EQ(screenrec::monitor_index_for_rect({{0, 0, 100, 100}, {200, 0, 100, 100}}, {50, 150, 200, 100}),
              std::nullopt);
    EXPECT_EQ(screenrec::monitor_index_for_rect({{0, 0, 100, 100}, {100, 0, 100, 100}}, {50, 80, 100, 100}), 1u);
}

// A region no monitor holds any of: its monitor is gone, not the region too
// small; it goes whole onto the primary monitor, with its frame where that
// fits, as near its place as fits.
TEST(ScreenrecRegion, ARegionOnAMonitorThatIsGoneIsSaidSoAndKeptWholeOnTheOneLeft) {
    const struct {
        screenrec::RegionTarget region;
        const char* failure;
        std::optional<std::pair<std::int32_t, std::int32_t>> kept_at;
    } cases[] = {
            // Its frame, 3 pixels outside it, stays on the monitor too.
            {{2100, 200, 400, 300}, screenrec::kRegionMonitorGone, std::pair{1517, 200}},
            {{2100, 900, 400, 300}, screenrec::kRegionMonitorGone, std::pair{1517, 777}},
            {{-900, -400, 400, 300}, screenrec::kRegionMonitorGone, std::pair{963, 3}},
            // As wide as the monitor: the region fits, its frame cannot.
            {{2100, 200, 960, 300}, screenrec::kRegionMonitorGone, std::pair{960, 200}},
            {{2100, 200, 1000, 300}, screenrec::kRegionMonitorGone, std::nullopt},  // wider than what is left
            {{1000, 10, 63, 200}, "Область слишком маленькая — выделите побольше.", std::pair{1000, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.region.x) + "," + std::to_string(c.region.y));
        // One monitor at (960, 0) is left, 960×1080.
        auto remaining = two_monitors();
        remaining.resize(1);
        remaining[0].x = 960;
        remaining[0].primary = true;
        EXPECT_EQ(screenrec::region_failure(remaining, c.region), c.failure);
        const auto kept = screenrec::region_on_remaining_monitor(remaining, c.region);
        ASSERT_EQ(kept.has_value(), c.kept_at.has_value());
        if (!kept) continue;
        EXPECT_EQ(std::pair(kept->x, kept->y), *c.kept_at);
        EXPECT_EQ(std::pair(kept->w, kept->h), std::pair(c.region.w, c.region.h));
    }
}

TEST(ScreenrecPicture, ScaledDownNeverUpEven) {
    struct Case {
        std::uint32_t w, h, max, ew, eh;
    };
    const Case cases[] = {
            {2560, 1440, 1080, 1920, 1080}, {1366, 768, 1080, 1366, 768}, {1001, 601, 720, 1000, 600},
            {0, 0, 480, 852, 480},          {1, 1, 1080, 2, 2},           {101, 77, 1080, 100, 76},
    };
    for (const auto& c : cases) {
        const auto p = screenrec::picture_size(c.w, c.h, c.max);
        EXPECT_EQ(p.w, c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(p.h, c.eh) << c.w << "x" << c.h;
    }
}

TEST(ScreenrecCaptureArgs, X11grabWithoutThePointer) {
    using Args = std::vector<std::string>;
    const Args grab = {"-f",         "x11grab", "-framerate",       "30", "-draw_mouse",   "0",
                       "-probesize", "32",      "-analyzeduration", "0",  "-fpsprobesize", "0"};
    // Then the display, and a second input of silence: FFmpeg reads the screen on a thread of its own.
    const Args inputs = {"-i", ":7", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono"};
    const auto args = [&](const Args& where) {
        Args all = grab;
        all.insert(all.end(), where.begin(), where.end());
        all.insert(all.end(), inputs.begin(), inputs.end());
        return all;
    };
    EXPECT_EQ(screenrec::x11grab_rect_input(":7", 960, 4, 100, 76),
              args({"-video_size", "100x76", "-grab_x", "960", "-grab_y", "4"}));
    EXPECT_EQ(screenrec::x11grab_window_input(":7", 0x1a00003), args({"-window_id", "27262979"}));
    EXPECT_EQ(screenrec::capture_filter_chain({1920, 1080}),
              "select=gte(n\\,1),setpts=PTS+0*if(eq(N\\,0)\\,print(T*1000000\\,16)\\,0),setpts=PTS-STARTPTS,"
              "scale=1920:1080:flags=fast_bilinear,setsar=1,format=yuv420p");
    // Started ahead: the frames taken before that microsecond are left out.
    EXPECT_EQ(screenrec::capture_filter_chain({400, 300}, 1'798'502'400'000'042),
              "select=gte(n\\,1),select=gte(t\\,1798502400.000042),setpts=PTS+0*if(eq(N\\,0)\\,print(T*1000000\\,16)\\,"
              "0),"
              "setpts=PTS-STARTPTS,scale=400:300:flags=fast_bilinear,setsar=1,format=yuv420p");
}

}  // namespace
