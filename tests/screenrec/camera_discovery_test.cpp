/*
 * Checks how a camera mode is picked, how it becomes ffmpeg input arguments, how device ids are
 * masked in text and how a camera name is resolved. The mode and masking tests work on plain
 * values, while the device test installs a fake device list that probe_modes() then answers from.
 * That list is global state and stays in force until it is set again or cleared with nullopt.
 */
#include "screenrec/camera/discovery.h"

#include <gtest/gtest.h>

namespace {

using screenrec::camera::Mode;

// Both numeric rates get fps as given, but the rate text is cut to a whole number: 29.97 gives
// "29" beside 29.97.
Mode mode(std::uint32_t w, std::uint32_t h, double fps, Mode::Kind kind = Mode::Kind::PixelFormat) {
    return {kind, kind == Mode::Kind::Vcodec ? "mjpeg" : "yuyv422", std::to_string(int(fps)), fps, fps, w, h};
}

TEST(CameraModes, ChoiceFavoursThirtyFramesAndSevenHundredTwentyLines) {
    struct Case {
        std::vector<Mode> modes;
        std::size_t chosen;
    };
    // `chosen` is an index into `modes`. Reaching about thirty frames outweighs picture size, so
    // 1280x720 at 10 loses to 640x480 at 30, yet 29.97 still counts as thirty. With size and rate
    // equal, Vcodec beats PixelFormat.
    const Case cases[] = {
            {{mode(1920, 1080, 30), mode(1280, 720, 30), mode(640, 480, 30)}, 1},
            {{mode(1280, 720, 10), mode(640, 480, 30)}, 1},
            {{mode(1280, 720, 29.97), mode(640, 480, 30)}, 0},
            {{mode(1280, 720, 25), mode(1280, 720, 20)}, 0},
            {{mode(1280, 720, 30), mode(1280, 720, 30, Mode::Kind::Vcodec)}, 1},
            {{mode(1280, 720, 30), mode(960, 720, 30)}, 1},
            {{mode(1280, 720, 30), mode(1280, 720, 30)}, 0},
    };
    for (const auto& c : cases) {
        const auto chosen = screenrec::camera::choose_mode(c.modes);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(&c.modes[c.chosen] - &c.modes[0], static_cast<long>(c.chosen));
        EXPECT_EQ(*chosen, c.modes[c.chosen]);
    }
    EXPECT_EQ(screenrec::camera::choose_mode({}), std::nullopt);
}

TEST(CameraModes, InputArguments) {
    Mode wide = mode(1280, 720, 30);
    // A range of 5 to 30 must still ask for 30, the upper end.
    wide.min_fps = 5;
    EXPECT_EQ(screenrec::camera::input_args("/dev/video2", wide),
              (std::vector<std::string>{"-use_wallclock_as_timestamps", "1", "-f", "v4l2", "-input_format", "yuyv422",
                                        "-video_size", "1280x720", "-framerate", "30", "-i", "/dev/video2"}));
    const Mode slow = mode(640, 480, 15, Mode::Kind::Vcodec);
    // Index 9 is the value after "-framerate" in the argument order spelled out above.
    EXPECT_EQ(screenrec::camera::input_args("/dev/video0", slow)[9], "15");
    // A "lavfi:" source carries size and rate inside the source string. "-re" paces the generated
    // picture at its own rate; otherwise ffmpeg would read it as fast as it can.
    EXPECT_EQ(screenrec::camera::input_args("lavfi:testsrc2", mode(640, 480, 30)),
              (std::vector<std::string>{"-use_wallclock_as_timestamps", "1", "-re", "-f", "lavfi", "-i",
                                        "testsrc2=size=640x480:rate=30"}));
}

TEST(CameraModes, MonikersMasked) {
    // An id ends at a space or a closing quote, and that character is kept.
    EXPECT_EQ(screenrec::camera::mask_device_ids("open @device_pnp_\\\\?\\usb#1 failed; \"@device_sw_{x}\" again"),
              "open @device failed; \"@device\" again");
    EXPECT_EQ(screenrec::camera::mask_device_ids("nothing here"), "nothing here");
}

TEST(CameraDevices, UnknownNameRecordsTheFirstCamera) {
    screenrec::camera::set_devices_for_tests(screenrec::camera::FakeDevices{
            {{"Встроенная", "lavfi:testsrc2"}, {"USB", "/dev/video4"}}, {mode(640, 480, 30), mode(1280, 720, 30)}});
    const auto camera = screenrec::camera::probe_modes("Отключённая");
    ASSERT_TRUE(camera) << camera.error();
    EXPECT_EQ(camera->name, "Встроенная");
    EXPECT_EQ(camera->mode.height, 720u);
    EXPECT_EQ(screenrec::camera::probe_modes("USB")->alt_name, "/dev/video4");

    screenrec::camera::set_devices_for_tests(screenrec::camera::FakeDevices{});
    EXPECT_EQ(screenrec::camera::probe_modes("USB").error(), "камера не найдена");
    screenrec::camera::set_devices_for_tests(std::nullopt);
}

}  // namespace
