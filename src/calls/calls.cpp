/*
 * Answers status questions about the shared recording slots, each read under its own lock. Queries
 * on the active slot only try its lock and take a busy one as a recording in progress.
 */
#include "calls/calls.h"

namespace calls {

const char* target_name(CaptureTarget::Kind kind) {
    switch (kind) {
        case CaptureTarget::Kind::Screen:
            return "screen";
        case CaptureTarget::Kind::Window:
            return "window";
        case CaptureTarget::Kind::Region:
            return "region";
        case CaptureTarget::Kind::Audio:
            break;
    }
    return "audio";
}

bool Calls::is_recording() {
    std::unique_lock lock(active_lock, std::try_to_lock);
    if (!lock.owns_lock()) return true;
    return active.has_value() || starting != nullptr;
}

bool Calls::recording_is_call() {
    std::unique_lock lock(active_lock, std::try_to_lock);
    // With no active recording this also gives true, so the answer means something only while one
    // runs.
    return !lock.owns_lock() || !active || active->is_call;
}

bool Calls::recording_or_saving() {
    if (is_recording()) return true;
    std::lock_guard lock(finishing_lock);
    // The flag turns true when the recording thread is done; a null one means no session to wait
    // for.
    return finishing && !finishing->load();
}

std::optional<std::pair<std::string, std::string>> Calls::current_status() {
    std::lock_guard lock(detected_lock);
    return detected;
}

void Calls::set_current(std::optional<SavedCallNotice> notice) {
    std::lock_guard lock(last_saved_lock);
    last_saved = std::move(notice);
}

}  // namespace calls
