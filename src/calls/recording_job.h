#pragma once
// What the start of a recording hands to its recording thread.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio_in/capture.h"
#include "calls/calls.h"
#include "calls/sound_presence.h"
#include "calls/video_capture.h"
#include "lib/app.h"
#include "live_asr/live_engine.h"
#include "platform/file_lock.h"

namespace calls {

// Raised once the start has decided the recording's fate; the thread's end
// waits for it before it touches the recording state.
class StartGate {
public:
    void raise();
    void wait();

private:
    std::mutex lock_;
    std::condition_variable raised_cv_;
    bool raised_ = false;
};

// The microphone as the start opened it: a live capture, or the silence
// generator standing in for a switched-off microphone.
struct MicSource {
    Instant started;
    audio_in::Capture capture;                        // live: the capture thread
    std::shared_ptr<std::atomic<bool>> silence_stop;  // silence: its thread's flag

    // Stops the capture and waits for it, or raises the silence's flag; once.
    void stop();
};

struct CaptureConfig {
    std::optional<VideoCapture> video;  // recordings with a picture only
    std::optional<std::string> mic_device;
    CaptureTarget target;
    std::shared_ptr<std::atomic<std::uint64_t>> video_bytes;
    std::shared_ptr<std::atomic<bool>> audio_fallback;
    std::shared_ptr<Guarded<std::optional<RecordingNote>>> note;
    // What of the sound is gone; every capture of the recording tells it.
    std::shared_ptr<SoundPresence> sound;
    std::shared_ptr<Guarded<std::vector<PauseInterval>>> pauses;
    // A region recording's moves: the region frame fills it, the video part takes it.
    std::shared_ptr<screenrec::RegionQueue> region_moves;
    bool is_call = true;
    bool clean_mic = false;
    bool mic_on = true;
};

struct RecordingJob {
    lib::App* app = nullptr;
    Calls* calls = nullptr;
    std::shared_ptr<audio_in::ChunkChannel> chunks;
    // The live recognition shared with dictation.
    std::shared_ptr<live_asr::LiveAsr> live;
    std::filesystem::path path;
    std::string exe;
    std::string app_name;
    CaptureConfig config;
    MicSource mic;
    std::shared_ptr<std::atomic<bool>> stop_flag;
    std::shared_ptr<StartGate> start_gate;
    std::shared_ptr<std::atomic<bool>> finished_flag;
    // The work files are whole and the live phrases kept beside them (Calls::finishing_files_closed).
    std::shared_ptr<std::atomic<bool>> files_closed_flag;
    bool only_my_side = false;
    // Keeps another start's recovery off the work files until the finish is done.
    std::optional<platform::FileLock> files_lock;
};

// Same recording: the paths agree component by component.
bool same_recording(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace calls
