#pragma once
// What the camera bubble is for now (nothing, the standby before a recording,
// a recording), whether the user closed it, and its last note.
#include <atomic>
#include <cstdint>
#include <string>

namespace campreview {

enum class PreviewMode : std::uint8_t { Off = 0, Standby = 1, Recording = 2 };
// "off", "standby", "recording": the page's words.
const char* mode_text(PreviewMode mode);

PreviewMode mode();
void set_mode(PreviewMode mode);
// Sets `to` when the mode is `from`; true when it did.
bool change_mode(PreviewMode from, PreviewMode to);

// Set by the user's close; while set nothing opens the bubble and no frame is served.
inline std::atomic<bool> dismissed{false};
// Moves on whenever the standby starts, stops or is taken over; a watch lives
// only while it is the one it began with.
inline std::atomic<std::uint64_t> generation{0};

// The last note shown in the bubble ("" for none).
std::string last_note();
void set_last_note(const std::string& text);

}  // namespace campreview
