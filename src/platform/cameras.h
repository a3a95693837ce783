#pragma once
// Video capture devices through V4L2: which there are and the picture modes
// each offers.
#include <cstdint>
#include <functional>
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
    // The frame rates: one discrete interval gives both the same, a stepwise
    // or continuous range its slowest and fastest.
    double min_fps = 0, max_fps = 0;
};

// /dev/video* that capture video, in name order.
std::vector<V4l2Device> v4l2_devices();
// Every (format, size, rates) of the device; empty when it cannot be asked.
std::vector<V4l2Mode> v4l2_modes(const std::string& path);

// One request to an open device as ioctl answers it: 0, or -1 with errno set.
using V4l2Ask = std::function<int(unsigned long request, void* arg)>;
// The modes from the device's answers to the format, frame size and frame
// interval enumerations. Discrete sizes are taken as they are; of a stepwise
// or continuous size range, the common sizes it holds and its largest.
std::vector<V4l2Mode> v4l2_modes_of(const V4l2Ask& ask);

}  // namespace platform
