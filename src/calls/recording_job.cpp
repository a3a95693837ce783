/*
 * Holds the small helpers by which a recording's start and its thread wait for each other, end the
 * microphone and compare paths.
 */
#include "calls/recording_job.h"

namespace calls {

void StartGate::raise() {
    {
        std::lock_guard lock(lock_);
        raised_ = true;
    }
    raised_cv_.notify_all();
}

void StartGate::wait() {
    std::unique_lock lock(lock_);
    // The flag lets a wait that comes after the raise return at once.
    raised_cv_.wait(lock, [&] { return raised_; });
}

void MicSource::stop() {
    if (capture) (void)capture.stop();
    if (silence_stop) silence_stop->store(true);
}

bool same_recording(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.lexically_normal() == b.lexically_normal();
}

}  // namespace calls
