#pragma once
// The camera before a recording: the standby recorder that keeps the preview
// picture fresh while the capture panel is open, the slot that says which
// standby runs, and the warm-up probe of the countdown.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace screenrec::camera {

enum class CameraStatus { Opening, Live, Failed, Off, Ended };
// Where the standby's statuses go (the preview bubble); the text is the
// masked failure of `Failed`.
using StatusSink = std::function<void(CameraStatus, const std::string& text)>;

// Raises the stop flag of the standby that runs, if any, and empties its slot.
void stop_standby();
// Puts a new standby for the device into the slot, raising the flag of the
// one before, and returns its stop flag; null when the slot already holds a
// running standby of this very device.
std::shared_ptr<std::atomic<bool>> claim_standby(const std::string& device);

// The body of "vl-camera-standby": runs ffmpeg for the preview picture only,
// starting it again 3 s after every end until the stop flag is raised. Its
// last act empties the slot when the slot still holds its flag.
void record_thread(const std::string& device, std::shared_ptr<std::atomic<bool>> stop, const StatusSink& report);

// The body of "vl-camera-warm": probes the camera so that the first segment
// finds its modes cached.
void warm_up(const std::string& device);

}  // namespace screenrec::camera
