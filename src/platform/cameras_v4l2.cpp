/*
 * Lists the capture nodes under /dev and builds each camera's modes by nested enumeration:
 * formats, then the sizes of a format, then the rates of a size. The enumeration reaches the
 * device only through the ask function, so the same code runs on an open descriptor or on prepared
 * answers. Each level counts its index up from zero until a request is refused, and a refusal
 * simply ends that list. Formats without a name here, and sizes without a usable rate, produce no
 * mode.
 */
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "platform/cameras.h"

namespace platform {
namespace {

// A signal can interrupt the call before it is done; without the retry, an enumeration would take
// that for the end of its list.
int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Owns the descriptor for its scope. A failed open leaves it negative, which callers check before
// use.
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
            // Empty tells v4l2_modes_of to leave the format out.
            return "";
    }
}

using Size = std::pair<std::uint32_t, std::uint32_t>;

// The sizes people ask cameras for, largest first.
constexpr Size kCommonSizes[] = {{3840, 2160}, {2560, 1440}, {1920, 1080}, {1600, 1200}, {1280, 960},
                                 {1280, 720},  {1024, 768},  {800, 600},   {640, 480},   {640, 360},
                                 {352, 288},   {320, 240},   {176, 144},   {160, 120}};

bool on_step(std::uint32_t value, std::uint32_t low, std::uint32_t high, std::uint32_t step) {
    // The lower bound is tested first so the unsigned subtraction cannot wrap, and a step of 0
    // counts as 1 to avoid dividing by zero. From 160 in steps of 16, 640 fits because 480 is a
    // multiple of 16; 650 does not.
    return value >= low && value <= high && (value - low) % std::max<std::uint32_t>(step, 1) == 0;
}

std::vector<Size> frame_sizes(const V4l2Ask& ask, std::uint32_t pixel_format) {
    std::vector<Size> out;
    v4l2_frmsizeenum size{};
    size.pixel_format = pixel_format;
    for (size.index = 0; ask(VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            out.emplace_back(size.discrete.width, size.discrete.height);
            continue;
        }
        // A range is one answer: the common sizes it holds, then its largest.
        const auto& range = size.stepwise;
        for (const auto& [w, h] : kCommonSizes)
            if (on_step(w, range.min_width, range.max_width, range.step_width) &&
                on_step(h, range.min_height, range.max_height, range.step_height))
                out.emplace_back(w, h);
        // The largest size goes to the front, ahead of the common ones, unless it is one of them:
        // a range up to 2592x1944 gains that entry, one up to 1280x960 that already holds it does
        // not.
        if (std::find(out.begin(), out.end(), Size{range.max_width, range.max_height}) == out.end())
            out.emplace(out.begin(), range.max_width, range.max_height);
        // A range describes all sizes of the format, so there is no further index to ask for.
        break;
    }
    return out;
}

double rate_of(const v4l2_fract& interval) {
    // V4L2 gives seconds per frame, so the fraction is turned over: 1/30 becomes 30 fps,
    // 1001/30000 about 29.97. A zero numerator gives 0, which frame_rates treats as no rate.
    return interval.numerator == 0 ? 0.0 : double(interval.denominator) / double(interval.numerator);
}

// (slowest, fastest) per discrete interval, or one pair for a range.
std::vector<std::pair<double, double>> frame_rates(const V4l2Ask& ask, std::uint32_t pixel_format, std::uint32_t width,
                                                   std::uint32_t height) {
    std::vector<std::pair<double, double>> out;
    v4l2_frmivalenum interval{};
    interval.pixel_format = pixel_format;
    interval.width = width;
    interval.height = height;
    for (interval.index = 0; ask(VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            if (const double rate = rate_of(interval.discrete); rate > 0) out.emplace_back(rate, rate);
            continue;
        }
        // The longest interval is the slowest rate: intervals from 1/60 to 1/5 give 5 and 60. If
        // the longest is unusable, the fastest rate stands for both.
        const double slowest = rate_of(interval.stepwise.max), fastest = rate_of(interval.stepwise.min);
        if (fastest > 0) out.emplace_back(slowest > 0 ? slowest : fastest, fastest);
        break;
    }
    return out;
}

}  // namespace

std::vector<V4l2Device> v4l2_devices() {
    std::vector<V4l2Device> out;
    std::error_code ec;
    // With the error code passed, a /dev that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("video")) continue;
        DeviceFd device(entry.path().string());
        if (device.fd < 0) continue;
        v4l2_capability caps{};
        if (xioctl(device.fd, VIDIOC_QUERYCAP, &caps) != 0) continue;
        // The capabilities field covers the whole physical device, device_caps just this node.
        // Preferring the latter keeps out a camera's sibling nodes, such as metadata ones, that do
        // not capture video themselves.
        const std::uint32_t own = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
        if (!(own & V4L2_CAP_VIDEO_CAPTURE)) continue;
        out.push_back({entry.path().string(), reinterpret_cast<const char*>(caps.card)});
    }
    // Directory order is unspecified. Paths compare as text, so video10 comes before video2.
    std::sort(out.begin(), out.end(), [](const V4l2Device& a, const V4l2Device& b) { return a.path < b.path; });
    return out;
}

std::vector<V4l2Mode> v4l2_modes(const std::string& path) {
    DeviceFd device(path);
    if (device.fd < 0) return {};
    // The lambda copies the bare descriptor; that holds because device stays open until the call
    // has returned.
    return v4l2_modes_of([fd = device.fd](unsigned long request, void* arg) { return xioctl(fd, request, arg); });
}

std::vector<V4l2Mode> v4l2_modes_of(const V4l2Ask& ask) {
    std::vector<V4l2Mode> out;
    v4l2_fmtdesc format{};
    // The driver enumerates formats per buffer type, so this must be set before the first request.
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (format.index = 0; ask(VIDIOC_ENUM_FMT, &format) == 0; ++format.index) {
        const std::string name = format_name(format.pixelformat);
        if (name.empty()) continue;
        for (const auto& [width, height] : frame_sizes(ask, format.pixelformat)) {
            const auto rates = frame_rates(ask, format.pixelformat, width, height);
            // Each discrete rate becomes its own mode: one size offered at 30 and 15 fps adds two
            // entries.
            for (const auto& [slowest, fastest] : rates)
                out.push_back({name, (format.flags & V4L2_FMT_FLAG_COMPRESSED) != 0, width, height, slowest, fastest});
        }
    }
    return out;
}

}  // namespace platform
