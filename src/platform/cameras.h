#pragma once
// Video capture devices through V4L2: which there are and the picture modes
// each offers.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct V4l2Device {
    std::string path;  // /dev/videoN
    std::string name;  // the driver's card name
};

struct V4l2Mode {
    std::string format;  // ffmpeg's name: "yuyv422", "mjpeg"…
    bool compressed = false;
    std::uint32_t width = 0, height = 0;
    double fps = 0;  // one discrete frame interval, as a rate
};

// /dev/video* that capture video, in name order.
std::vector<V4l2Device> v4l2_devices();
// Every discrete (format, size, rate) of the device; empty when it cannot be asked.
std::vector<V4l2Mode> v4l2_modes(const std::string& path);

}  // namespace platform
