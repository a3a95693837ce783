#pragma once
// The cameras: which there are, the picture mode to record and the ffmpeg
// input that opens one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"

namespace screenrec::camera {

struct Device {
    std::string name;                     // as the user chooses it
    std::optional<std::string> alt_name;  // the device path ffmpeg opens
};

struct Mode {
    enum class Kind { PixelFormat, Vcodec };
    Kind kind = Kind::PixelFormat;
    std::string value;  // ffmpeg's input format name
    std::string fps_text;
    double min_fps = 0, max_fps = 0;
    std::uint32_t width = 0, height = 0;
    bool operator==(const Mode&) const = default;
};

struct Camera {
    std::string name;
    std::optional<std::string> alt_name;
    Mode mode;
};

// The cameras, from a listing at most 120 s old unless forced; never fails.
std::vector<Device> list_devices(bool force);
// The named camera (else the first one) with its chosen mode. Errors:
// "камера не найдена", "камера не сообщила ни одного режима".
lib::Result<Camera> probe_modes(const std::string& device_name);

// The first mode with the smallest (frame-rate penalty, below 720 lines,
// distance from 720 lines, compressed first, width).
std::optional<Mode> choose_mode(const std::vector<Mode>& modes);

// What ffmpeg opens: the device path, or the alt name itself.
std::string camera_input(const Device& device);
// The input arguments of the device in the mode, with wall-clock timestamps:
// V4L2, or the lavfi test picture at its own pace for the input "lavfi:testsrc2".
std::vector<std::string> input_args(const std::string& input, const Mode& mode);
// The preview picture a camera ffmpeg keeps beside its recording.
std::vector<std::string> preview_output_args(const std::string& snapshot_path);

// Device monikers ("@device_…") shortened to "@device", so failures compare equal.
std::string mask_device_ids(const std::string& text);

// For tests: the devices and modes come from these instead of V4L2.
struct FakeDevices {
    std::vector<Device> devices;
    std::vector<Mode> modes;
};
void set_devices_for_tests(std::optional<FakeDevices> fake);

}  // namespace screenrec::camera
