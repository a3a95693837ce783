#pragma once
// The camera track of a screen recording: its segments, the settling of a
// segment start, giving the camera up after a failure, and what the manifest
// and the side file say about it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "screenrec/camera/recorder.h"
#include "screenrec/start_thread.h"

namespace screenrec {

using Instant = std::chrono::steady_clock::time_point;

struct CameraSegment {
    std::optional<std::int64_t> video_ms;  // set when the segment is stopped
    Instant first_frame;
    std::uint32_t n = 0;
};

struct CameraFailure {
    std::string text;
    bool had_recorded = false;
};

// Owned by the recording's capture loop. Letting go of it leaves the start
// and stop threads to finish alone and ends a running camera process.
struct CameraTrack {
    CameraTrack(std::filesystem::path base, std::string device, std::uint32_t quality);
    ~CameraTrack();
    CameraTrack(const CameraTrack&) = delete;
    CameraTrack& operator=(const CameraTrack&) = delete;

    camera::CameraSetup setup;
    std::optional<camera::CameraRun> running;
    std::uint32_t current = 0;  // the running segment's number
    std::filesystem::path base;
    std::string device;
    std::vector<CameraSegment> segments;
    std::vector<std::thread> stop_threads;
    std::optional<CameraFailure> failure;  // taken once by the engine
    Instant last_watch{};
    std::uint64_t bytes = 0;              // of the finished segments
    std::optional<Instant> pending_stop;  // a pause that came while a start ran
    std::uint32_t starting_n = 0;         // the segment the start thread starts
    std::optional<StartThread<camera::CameraRun>> start;
    std::uint32_t quality = 24;
    bool given_up = false;
    bool restart_wanted = false;  // a resume came after that pause
    bool manifest_dirty = false;
};

// What the camera adds to the recording: its segments on the video's time
// line and its offset against the screen video's first frame.
struct CameraTiming {
    struct Segment {
        std::optional<std::int64_t> video_ms;
        std::filesystem::path path;
        std::int64_t at_ms = 0;
        std::uint32_t n = 0;
    };
    std::vector<Segment> segments;
    std::string device;
    std::int64_t offset_ms = 0;
    std::uint32_t width = 0, height = 0;
};

// Starts segment n on a "vl-camera" thread; a thread that cannot start gives
// the camera up.
void start_camera_thread(CameraTrack& track, std::uint32_t n);

}  // namespace screenrec

namespace screenrec::camera {

// Waits for the start thread and installs its segment, or gives up.
void finish(CameraTrack& track);
// Gives the camera up after its first failure; later ones are dropped.
void fail(CameraTrack& track, const std::string& text);
// A resume: the next segment, or (while a start still runs after a pause)
// the wish for one.
void resume(CameraTrack& track);

// The manifest's "camera_device", "camera_size", "camera_offset_ms" and
// "camera_segments"; all null without timing.
nlohmann::json manifest_entries(const std::optional<CameraTiming>& timing);

}  // namespace screenrec::camera
