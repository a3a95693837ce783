// The camera modes read from a device's answers to the V4L2 enumerations:
// cameras that list their sizes one by one, in steps, or as a continuous range.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <optional>

#include "platform/cameras.h"

namespace {

using platform::V4l2Mode;

// A device with one format, as a driver answers: its size enumeration and,
// for every size, the same interval enumeration.
struct FakeCamera {
    std::uint32_t pixel_format = V4L2_PIX_FMT_YUYV;
    std::uint32_t flags = 0;
    std::vector<v4l2_frmsizeenum> sizes;
    std::vector<v4l2_frmivalenum> intervals;

    // Plays the part of ioctl(): the struct behind `arg` carries the question in and the answer
    // out. The result is 0, or -1 with errno set, so the code under test sees the same end of a
    // list as from a real driver.
    int operator()(unsigned long request, void* arg) const {
        if (request == VIDIOC_ENUM_FMT) {
            auto* f = static_cast<v4l2_fmtdesc*>(arg);
            // Only index 0 of the capture type is answered, so walking the formats ends after one
            // entry.
            if (f->index > 0 || f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return refuse();
            f->pixelformat = pixel_format;
            f->flags = flags;
            return 0;
        }
        if (request == VIDIOC_ENUM_FRAMESIZES) {
            auto* s = static_cast<v4l2_frmsizeenum*>(arg);
            if (s->pixel_format != pixel_format || s->index >= sizes.size()) return refuse();
            // Copying the prepared entry overwrites the whole struct, including the index and
            // pixel format the caller filled in. The entries are built with zeros there, so both
            // values are put back, as a driver leaves them. Without this, a caller that increments
            // the index in the same struct would be thrown back to 0 and never reach the end.
            const auto index = s->index;
            *s = sizes[index];
            s->index = index;
            s->pixel_format = pixel_format;
            return 0;
        }
        if (request == VIDIOC_ENUM_FRAMEINTERVALS) {
            auto* i = static_cast<v4l2_frmivalenum*>(arg);
            if (i->pixel_format != pixel_format || i->index >= intervals.size()) return refuse();
            const auto index = i->index;
            // The size asked about is kept but not looked at: each size gets the same intervals.
            // Width and height have to survive the copy as well, since they too are part of the
            // question.
            const auto width = i->width, height = i->height;
            *i = intervals[index];
            i->index = index;
            i->pixel_format = pixel_format;
            i->width = width;
            i->height = height;
            return 0;
        }
        return refuse();
    }
    // Static, so that a device that refuses everything can use it without a FakeCamera.
    static int refuse() {
        errno = EINVAL;
        return -1;
    }
};

v4l2_frmsizeenum discrete_size(std::uint32_t w, std::uint32_t h) {
    v4l2_frmsizeenum s{};
    s.type = V4L2_FRMSIZE_TYPE_DISCRETE;
    s.discrete = {w, h};
    return s;
}

v4l2_frmsizeenum size_range(std::uint32_t type, std::uint32_t min_w, std::uint32_t max_w, std::uint32_t step_w,
                            std::uint32_t min_h, std::uint32_t max_h, std::uint32_t step_h) {
    v4l2_frmsizeenum s{};
    s.type = type;
    // The order is that of v4l2_frmsize_stepwise: minimum, maximum and step of the width, then the
    // same for the height.
    s.stepwise = {min_w, max_w, step_w, min_h, max_h, step_h};
    return s;
}

// V4L2 gives the time between frames, not the rate: 1/30 of a second stands for 30 frames per
// second.
v4l2_frmivalenum discrete_interval(std::uint32_t numerator, std::uint32_t denominator) {
    v4l2_frmivalenum i{};
    i.type = V4L2_FRMIVAL_TYPE_DISCRETE;
    i.discrete = {numerator, denominator};
    return i;
}

// The shortest interval is the highest rate, so `fastest` fills the minimum and `slowest` the
// maximum. {1, 30} and {1, 5} mean 5 to 30 frames per second.
v4l2_frmivalenum interval_range(std::uint32_t type, v4l2_fract fastest, v4l2_fract slowest) {
    v4l2_frmivalenum i{};
    i.type = type;
    i.stepwise = {fastest, slowest, {1, 1}};
    return i;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes_of(const std::vector<V4l2Mode>& modes) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const auto& m : modes) out.emplace_back(m.width, m.height);
    return out;
}

// Two sizes with two intervals each give four modes, with the sizes in the outer order and the
// rates in the inner one.
TEST(V4l2Modes, DiscreteSizesAndRatesAreListedOneByOne) {
    FakeCamera camera;
    camera.sizes = {discrete_size(640, 480), discrete_size(1280, 720)};
    camera.intervals = {discrete_interval(1, 30), discrete_interval(1, 15)};
    const auto modes = platform::v4l2_modes_of(camera);
    ASSERT_EQ(modes.size(), 4u);
    EXPECT_EQ(modes[0].format, "yuyv422");
    EXPECT_FALSE(modes[0].compressed);
    EXPECT_EQ(sizes_of(modes),
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{640, 480}, {640, 480}, {1280, 720}, {1280, 720}}));
    EXPECT_DOUBLE_EQ(modes[0].max_fps, 30);
    // A discrete interval is a single rate, so both ends of the mode's range are equal.
    EXPECT_DOUBLE_EQ(modes[0].min_fps, 30);
    EXPECT_DOUBLE_EQ(modes[1].max_fps, 15);
}

TEST(V4l2Modes, SizeRangesGiveTheCommonSizesTheyHoldAndTheirLargest) {
    struct Case {
        const char* what;
        v4l2_frmsizeenum range;
        v4l2_frmivalenum interval;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
        double min_fps, max_fps;
    };
    // In the stepwise row 640×480 fits because 640 = 320 + 5·64 and 480 = 240 + 5·48, while 800
    // would need 7.5 steps and 360 would need 2.5. In the continuous row 1000×700 comes first as
    // the range's own maximum. Sizes are expected from largest to smallest.
    const Case cases[] = {
            // Steps of 64×48 from 320×240: 800×600 and 640×360 are off them.
            {"stepwise",
             size_range(V4L2_FRMSIZE_TYPE_STEPWISE, 320, 1280, 64, 240, 720, 48),
             interval_range(V4L2_FRMIVAL_TYPE_STEPWISE, {1, 30}, {1, 5}),
             {{1280, 720}, {640, 480}, {320, 240}},
             5,
             30},
            {"continuous",
             size_range(V4L2_FRMSIZE_TYPE_CONTINUOUS, 1, 1000, 1, 1, 700, 1),
             interval_range(V4L2_FRMIVAL_TYPE_CONTINUOUS, {1, 60}, {1, 1}),
             {{1000, 700}, {800, 600}, {640, 480}, {640, 360}, {352, 288}, {320, 240}, {176, 144}, {160, 120}},
             1,
             60},
    };
    for (const auto& c : cases) {
        FakeCamera camera;
        camera.pixel_format = V4L2_PIX_FMT_MJPEG;
        camera.flags = V4L2_FMT_FLAG_COMPRESSED;
        camera.sizes = {c.range};
        camera.intervals = {c.interval};
        const auto modes = platform::v4l2_modes_of(camera);
        // One interval range per camera means one mode per size, so the list of sizes shows no
        // repeats.
        EXPECT_EQ(sizes_of(modes), c.sizes) << c.what;
        for (const auto& m : modes) {
            EXPECT_EQ(m.format, "mjpeg") << c.what;
            EXPECT_TRUE(m.compressed) << c.what;
            EXPECT_DOUBLE_EQ(m.min_fps, c.min_fps) << c.what;
            EXPECT_DOUBLE_EQ(m.max_fps, c.max_fps) << c.what;
        }
    }
}

TEST(V4l2Modes, AFormatWithoutAnFfmpegNameOrADeviceThatRefusesGivesNothing) {
    FakeCamera unnamed;
    // The size and the interval are valid, which leaves the unknown pixel format as the reason for
    // an empty result.
    unnamed.pixel_format = v4l2_fourcc('Z', 'Z', 'Z', 'Z');
    unnamed.sizes = {discrete_size(640, 480)};
    unnamed.intervals = {discrete_interval(1, 30)};
    EXPECT_TRUE(platform::v4l2_modes_of(unnamed).empty());
    EXPECT_TRUE(platform::v4l2_modes_of([](unsigned long, void*) { return FakeCamera::refuse(); }).empty());
}

}  // namespace
