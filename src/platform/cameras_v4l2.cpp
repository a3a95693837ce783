#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/cameras.h"

namespace platform {
namespace {

int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

struct DeviceFd {
    int fd;
    explicit DeviceFd(const std::string& path) : fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {}
    ~DeviceFd() {
        if (fd >= 0) ::close(fd);
    }
};

// ffmpeg's names of the common camera formats.
std::string format_name(std::uint32_t fourcc) {
    switch (fourcc) {
        case V4L2_PIX_FMT_YUYV:
            return "yuyv422";
        case V4L2_PIX_FMT_MJPEG:
            return "mjpeg";
        case V4L2_PIX_FMT_H264:
            return "h264";
        case V4L2_PIX_FMT_NV12:
            return "nv12";
        case V4L2_PIX_FMT_YUV420:
            return "yuv420p";
        case V4L2_PIX_FMT_UYVY:
            return "uyvy422";
        case V4L2_PIX_FMT_RGB24:
            return "rgb24";
        default:
            return "";
    }
}

}  // namespace

std::vector<V4l2Device> v4l2_devices() {
    std::vector<V4l2Device> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("video")) continue;
        DeviceFd device(entry.path().string());
        if (device.fd < 0) continue;
        v4l2_capability caps{};
        if (xioctl(device.fd, VIDIOC_QUERYCAP, &caps) != 0) continue;
        const std::uint32_t own = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
        if (!(own & V4L2_CAP_VIDEO_CAPTURE)) continue;
        out.push_back({entry.path().string(), reinterpret_cast<const char*>(caps.card)});
    }
    std::sort(out.begin(), out.end(), [](const V4l2Device& a, const V4l2Device& b) { return a.path < b.path; });
    return out;
}

std::vector<V4l2Mode> v4l2_modes(const std::string& path) {
    std::vector<V4l2Mode> out;
    DeviceFd device(path);
    if (device.fd < 0) return out;
    v4l2_fmtdesc format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (format.index = 0; xioctl(device.fd, VIDIOC_ENUM_FMT, &format) == 0; ++format.index) {
        const std::string name = format_name(format.pixelformat);
        if (name.empty()) continue;
        v4l2_frmsizeenum size{};
        size.pixel_format = format.pixelformat;
        for (size.index = 0; xioctl(device.fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
            v4l2_frmivalenum interval{};
            interval.pixel_format = format.pixelformat;
            interval.width = size.discrete.width;
            interval.height = size.discrete.height;
            for (interval.index = 0; xioctl(device.fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
                if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE || interval.discrete.numerator == 0) break;
                out.push_back({name, (format.flags & V4L2_FMT_FLAG_COMPRESSED) != 0, size.discrete.width,
                               size.discrete.height,
                               double(interval.discrete.denominator) / double(interval.discrete.numerator)});
            }
        }
    }
    return out;
}

}  // namespace platform
