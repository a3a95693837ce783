/*
 * Checks the arithmetic that puts video segments, camera files and pointer samples on one time
 * line from which pauses are left out. Instants are built by hand from a fixed zero, so no test
 * here waits or reads a clock. The segment and disk tests go through a VideoState that remembers
 * facts between calls, so the order of their calls is part of what they check. The sound sample,
 * pointer and cursor tests are plain tables of inputs and expected results.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "screenrec/camera/track.h"
#include "screenrec/cursor_trail.h"
#include "screenrec/supervisor.h"
#include "screenrec/video_state.h"

namespace {

using namespace std::chrono_literals;
using screenrec::Instant;

// Turns a distance from the clock's zero into an Instant; the expected values depend on
// differences between such instants, not on real time.
Instant at(std::chrono::nanoseconds since) { return Instant(since); }

// A pause without an end is one still running. The list comes back shared because VideoState takes
// it that way, while the timing functions get it dereferenced.
std::shared_ptr<audio_in::PauseList> pauses(std::vector<audio_in::Pause> items) {
    auto list = std::make_shared<audio_in::PauseList>();
    list->value = std::move(items);
    return list;
}

TEST(ScreenrecTimeline, MillisecondsAreTruncatedTowardZeroAndSigned) {
    // 1999.999 ms loses its fraction in both directions. Rounding down instead of toward zero
    // would give -2000 for the swapped pair.
    EXPECT_EQ(screenrec::ms_between(at(1999999us), at(0s)), 1999);
    EXPECT_EQ(screenrec::ms_between(at(0s), at(1999999us)), -1999);
    EXPECT_EQ(screenrec::ms_between(at(5s), at(5s)), 0);
}

TEST(ScreenrecTimeline, PausesAreLeftOutOfTheVideoTimeLine) {
    // One closed pause and one open pause. For t = 4s the closed one takes 1s off, giving 3000;
    // for t = 6s the open one has taken another second, giving 4000.
    auto list = pauses({{at(2s), at(3s)}, {at(5s), std::nullopt}});
    struct Case {
        Instant t;
        bool paused;
        std::int64_t timeline_ms;
    };
    const Case cases[] = {
            {at(1s), false, 1000},    {at(2s), true, 2000},   // the start of a pause is inside it
            {at(2500ms), true, 2000}, {at(3s), false, 2000},  // its end is not
            {at(4s), false, 3000},    {at(6s), true, 4000},   // the open pause ends at the instant asked about
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(screenrec::ms_between(c.t, at(0s)));
        EXPECT_EQ(screenrec::paused_at(*list, c.t), c.paused);
        EXPECT_EQ(screenrec::timeline_ms(*list, at(0s), c.t), c.timeline_ms);
    }
    // The last pause has no end, which is what makes the list count as paused now.
    EXPECT_TRUE(screenrec::paused_now(*list));
    EXPECT_FALSE(screenrec::paused_at(*pauses({}), at(1s)));
    // Pauses covering the whole time since the start: the segment begins at 0.
    EXPECT_EQ(screenrec::timeline_ms(*pauses({{at(1s), at(4s)}}), at(1s), at(4s)), 0);
}

TEST(ScreenrecTimeline, SegmentNumbersOnlyGrow) {
    screenrec::VideoState state(screenrec::MonitorTarget{0}, screenrec::kQualityPresets[1], "/tmp/x/talk.mp4",
                                pauses({}));
    // A fresh state answers 2, as number 1 belongs to the segment a recording starts with.
    EXPECT_EQ(screenrec::next_segment_number(state), 2u);
    state.segments.push_back({1000, "a", 0, 2});
    state.n = 3;  // segment 3 never showed a frame
    // The number follows state.n, not the list: the last listed segment is 2, yet 3 was already
    // used up, and reusing it would give two segments the same file name.
    EXPECT_EQ(screenrec::next_segment_number(state), 4u);
    state.segments.push_back({std::nullopt, "b", 1500, 4});
    // The path stays out of the JSON, and a segment whose length is unknown gets null instead of
    // 0.
    EXPECT_EQ(screenrec::segments_json(state.segments).dump(),
              R"([{"at_ms":0,"n":2,"video_ms":1000},{"at_ms":1500,"n":4,"video_ms":null}])");
}

TEST(ScreenrecTimeline, WavSamples) {
    // Values are clamped to ±1, scaled by 32767 and cut toward zero: 0.5 gives 16383.5, hence
    // 16383. The lowest result is -32767, and NaN becomes silence.
    const float samples[] = {1.5f, -1.0f, -1.5f, NAN, 0.5f};
    EXPECT_EQ(screenrec::wav_i16(samples), (std::vector<std::int16_t>{32767, -32767, -32767, 0, 16383}));
}

TEST(ScreenrecTimeline, DiskEstimates) {
    screenrec::VideoState state(screenrec::MonitorTarget{0}, screenrec::kQualityPresets[1], "/tmp/x/talk.mp4",
                                pauses({}));
    EXPECT_FALSE(screenrec::disk_event(state, 60, 60));
    // The first estimate belongs to the recordings volume and the second to the app volume; the
    // warning names the one that is running out, here 14.4 against 40.
    const auto low = screenrec::disk_event(state, 40, 14.4);
    ASSERT_TRUE(low && std::holds_alternative<screenrec::video_event::LowDisk>(*low));
    EXPECT_EQ(std::get<screenrec::video_event::LowDisk>(*low).volume, screenrec::Volume::App);
    EXPECT_FALSE(screenrec::disk_event(state, 10, 14));  // once a recording
    // The earlier low warning must not silence this one: a full disk is reported even after the
    // state has noted that the warning was given.
    const auto full = screenrec::disk_event(state, 0, 14);
    ASSERT_TRUE(full && std::holds_alternative<screenrec::video_event::DiskFull>(*full));
    EXPECT_EQ(std::get<screenrec::video_event::DiskFull>(*full).volume, screenrec::Volume::Recordings);
}

TEST(ScreenrecCameraTiming, OffsetAndPlacesLeaveThePausesOut) {
    screenrec::CameraTrack track("/rec/talk.mp4", "Камера", 24);
    screenrec::camera::Camera camera{"Камера \"HD\"", std::nullopt, {}};
    camera.mode.width = 1280;
    camera.mode.height = 720;
    track.setup.camera = camera;
    // Each segment holds its length, its start and its number. The second has no length yet, which
    // must come out as null in the manifest.
    track.segments = {{4000, at(10350ms), 1}, {std::nullopt, at(20s), 2}};
    auto list = pauses({{at(15s), at(17s)}});
    const auto timing = screenrec::segment_timing(&track, at(10s), *list);
    ASSERT_TRUE(timing);
    EXPECT_EQ(timing->offset_ms, 350);
    ASSERT_EQ(timing->segments.size(), 2u);
    // Places count from the first camera segment: 10000 ms since the video began, less the 2000 ms
    // pause and the 350 ms offset, make 7650.
    EXPECT_EQ(timing->segments[1].at_ms, 10000 - 2000 - 350);
    EXPECT_EQ(timing->segments[1].path, "/rec/talk.camera.2.mp4");
    // The name comes from the camera in the setup, not from the one given to the constructor; its
    // quotes also test the escaping in the JSON below.
    EXPECT_EQ(timing->device, "Камера \"HD\"");
    EXPECT_EQ(timing->width, 1280u);
    EXPECT_EQ(timing->height, 720u);
    EXPECT_EQ(screenrec::camera::manifest_entries(timing).dump(),
              R"({"camera_device":"Камера \"HD\"","camera_offset_ms":350,"camera_segments":[{"at_ms":0,"n":1,)"
              R"("video_ms":4000},{"at_ms":7650,"n":2,"video_ms":null}],"camera_size":[1280,720]})");
    // Without a camera the four keys stay in the manifest as nulls, so a reader can count on
    // finding them.
    EXPECT_EQ(screenrec::camera::manifest_entries(std::nullopt).dump(),
              R"({"camera_device":null,"camera_offset_ms":null,"camera_segments":null,"camera_size":null})");
    // A camera that began before the video: a negative offset.
    track.segments = {{1000, at(9800ms), 1}};
    EXPECT_EQ(screenrec::segment_timing(&track, at(10s), *list)->offset_ms, -200);
    // With no segments there is no start to measure from, so the result is empty instead of an
    // offset of 0.
    track.segments.clear();
    EXPECT_FALSE(screenrec::segment_timing(&track, at(10s), *list));
}

TEST(ScreenrecCursorTrail, PlacesInThePicture) {
    struct Case {
        screenrec::Area area;
        std::uint32_t w, h;
        std::int32_t px, py;
        screenrec::PointerPlace place;
    };
    // The area is scaled to fit and centred. A 1000x1000 area in a 1920x1080 picture becomes 1080
    // wide with bars of (1920 - 1080) / 2 = 420, so its left edge lands on x = 420. Areas may
    // start at negative coordinates: -1 in an area from -960 is column 959.
    const Case cases[] = {
            {{0, 0, 1280, 720}, 1920, 1080, 640, 360, {960, 540, true}},
            {{100, 0, 1000, 1000}, 1920, 1080, 100, 0, {420, 0, true}},
            {{100, 0, 1000, 1000}, 1920, 1080, 1100, 5, {}},  // the right edge is outside
            {{100, 0, 1000, 1000}, 1920, 1080, 99, 5, {}},
            {{0, 0, 1000, 1000}, 1920, 1080, 5, 1000, {}},  // and the bottom edge
            {{0, 0, 800, 600}, 0, 1080, 5, 5, {}},          // no picture size
            {{0, 0, 0, 600}, 1920, 1080, 0, 5, {}},
            {{-960, 0, 960, 1080}, 960, 1080, -1, 1079, {959, 1079, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.px << "," << c.py);
        const auto place = screenrec::place_in_picture(c.area, c.w, c.h, c.px, c.py);
        EXPECT_EQ(place.inside, c.place.inside);
        // Outside the area the coordinates carry no meaning, so they are left unchecked.
        if (c.place.inside) {
            EXPECT_EQ(place.x, c.place.x);
            EXPECT_EQ(place.y, c.place.y);
        }
    }
}

TEST(ScreenrecCursorTrail, ShapesAndLines) {
    // Names that are not recognised, the empty one included, fall into shape 3.
    const std::pair<const char*, int> shapes[] = {{"left_ptr", 0}, {"default", 0}, {"hand1", 1},
                                                  {"hand2", 1},    {"pointer", 1}, {"xterm", 2},
                                                  {"text", 2},     {"watch", 3},   {"", 3}};
    for (const auto& [name, shape] : shapes) EXPECT_EQ(screenrec::cursor_shape(name), shape) << name;
    EXPECT_EQ(screenrec::sample_line({1520, 960, 540, 1, 1, 0}), "[1520,960,540,1,1,0]");
    EXPECT_EQ(screenrec::sample_line({0, -3, 7, 0, 0, 3}), "[0,-3,7,0,0,3]");
}

}  // namespace
