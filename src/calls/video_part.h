#pragma once
// The video side of a recording's capture loop: the 48 kHz tracks, the camera
// and the screen segments around every pause, the watchdogs, the free disk
// space and the history row, and at the stop the manifest of what was recorded.
#include <chrono>
#include <memory>
#include <optional>

#include "calls/manifest.h"
#include "calls/recording_job.h"
#include "live_filters/live_chain.h"
#include "screenrec/supervisor.h"

namespace calls {

class VideoPart {
public:
    // Starts the picture part of a recording that has one; nothing otherwise.
    static std::unique_ptr<VideoPart> start(RecordingJob& job);
    ~VideoPart();
    VideoPart(const VideoPart&) = delete;
    VideoPart& operator=(const VideoPart&) = delete;

    // A window recording whose program sound has no 48 kHz track: the loop
    // opens (and keeps retrying) the 16 kHz other side itself.
    bool wants_system_sound() const;

    // A pause that began at `at`; true asks to end the recording.
    bool pause(Instant at);
    void resume();
    // Region moves, watchdogs, disk space and the history row; true asks to end.
    bool pass();
    // Closes everything at the stop instant (or at the start of a pause still
    // open); the manifest, or nothing when no frame was ever recorded.
    std::optional<RecordingManifest> stop(Instant stop_at);

private:
    explicit VideoPart(RecordingJob& job);
    void open_tracks();
    bool hand_over(const std::vector<screenrec::VideoEvent>& events);
    std::optional<screenrec::VideoEvent> watch_camera(Instant now);
    std::optional<screenrec::VideoEvent> watch_disk();
    void write_camera_fields();
    void note_program_fallback();

    RecordingJob& job_;
    const VideoCapture& plan_;
    screenrec::VideoState state_;
    screenrec::VideoContext context_;
    std::shared_ptr<audio_in::BlockListener> listener_ = std::make_shared<audio_in::BlockListener>();
    std::shared_ptr<live_filters::ReportSlot> mic_report_ = std::make_shared<live_filters::ReportSlot>();
    Instant last_pass_{};
    Instant last_watch_{};
    bool compression_paused_ = false;
    bool end_asked_ = false;
    bool space_unknown_warned_ = false;
    bool program_fallback_told_ = false;
};

}  // namespace calls
