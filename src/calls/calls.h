#pragma once
// Call detection and the recording in progress: six slots, each under its own lock.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace calls {

// The running recording session; counts as running until its files are written.
struct RecordingSession {
    std::atomic<bool> finished{false};
};

struct ActiveRecording;
struct RecordingDescription;

struct Calls {
    std::mutex acted_app_lock;
    std::optional<std::string> acted_app;

    std::mutex dismissed_app_lock;
    std::optional<std::string> dismissed_app;

    std::mutex session_lock;
    std::shared_ptr<RecordingSession> session;

    std::mutex recording_lock;
    std::shared_ptr<ActiveRecording> recording;

    std::mutex detected_lock;
    std::optional<std::pair<std::string, std::string>> detected;  // executable, display name

    std::mutex current_lock;
    std::shared_ptr<RecordingDescription> current;

    // True when a recording record is present or its slot is being changed
    // right now; never waits.
    bool recording_active();
};

}  // namespace calls
