/*
 * Keeps the bubble's mode and last note, each behind its own mutex, so that different threads can
 * read and replace them.
 */
#include "campreview/state.h"

#include <mutex>

namespace campreview {
namespace {

std::mutex g_mode_lock;
PreviewMode g_mode = PreviewMode::Off;
std::mutex g_note_lock;
std::string g_note;

}  // namespace

const char* mode_text(PreviewMode mode) {
    switch (mode) {
        case PreviewMode::Standby:
            return "standby";
        case PreviewMode::Recording:
            return "recording";
        case PreviewMode::Off:
            break;
    }
    return "off";
}

PreviewMode mode() {
    std::lock_guard lock(g_mode_lock);
    return g_mode;
}

void set_mode(PreviewMode mode) {
    std::lock_guard lock(g_mode_lock);
    g_mode = mode;
}

// Compares and sets under one lock; a separate read and write could overwrite a mode set in
// between. In Recording, a change from Standby to Off returns false and alters nothing.
bool change_mode(PreviewMode from, PreviewMode to) {
    std::lock_guard lock(g_mode_lock);
    if (g_mode != from) return false;
    g_mode = to;
    return true;
}

// Returns a copy made under the lock, so the caller's text stays intact when the note is replaced.
std::string last_note() {
    std::lock_guard lock(g_note_lock);
    return g_note;
}

void set_last_note(const std::string& text) {
    std::lock_guard lock(g_note_lock);
    g_note = text;
}

}  // namespace campreview
