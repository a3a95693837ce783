#pragma once
// The camera segment recorder of a screen recording: one ffmpeg that writes
// the segment file and the preview picture.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/result.h"
#include "screenrec/camera/discovery.h"
#include "screenrec/windows/capture_child.h"

namespace screenrec::camera {

// Camera ffmpeg processes running now; a recorder opens the camera only at 0.
inline std::atomic<int> live_count{0};

// One count of live_count, given back when it goes.
class LiveCount {
public:
    LiveCount() { live_count.fetch_add(1); }
    LiveCount(LiveCount&& other) noexcept : held_(other.held_) { other.held_ = false; }
    LiveCount& operator=(LiveCount&&) = delete;
    LiveCount(const LiveCount&) = delete;
    ~LiveCount() {
        if (held_) live_count.fetch_sub(1);
    }

private:
    bool held_ = true;
};

// What a camera track keeps between its segments.
struct CameraSetup {
    std::optional<Camera> camera;        // known once a segment has probed it
    std::optional<std::string> encoder;  // the first segment's, kept by the later ones
};

struct CameraRun {
    windows::CaptureChild child;
    LiveCount counted;
    std::filesystem::path output;
    std::filesystem::path log;
    std::string encoder;
    std::chrono::steady_clock::time_point first_frame;
    std::uint64_t last_size = 0;
    std::chrono::steady_clock::time_point last_growth;
    CameraSetup setup;
};

struct SegmentRequest {
    CameraSetup setup;
    std::string device_name;  // the configured camera, while the setup has none
    std::filesystem::path segment;
    std::uint32_t quality = 24;
    std::filesystem::path snapshot;  // the preview picture
};

// The preview picture every camera ffmpeg rewrites: <data>/work/camera-preview.jpg.
std::filesystem::path preview_snapshot_path();

// Starts the segment; blocks until its first frame's time is known.
lib::Result<CameraRun> record_camera(const SegmentRequest& request);

// Quits the camera process (10 s, then killed with a warning), removes its
// log, releases it and its count.
void send_quit_camera(CameraRun run);

}  // namespace screenrec::camera
