#pragma once
// The other side of a recording: the whole computer's sound or one program's,
// with the fallback to the whole computer when a program's sound won't open.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audio_in/capture.h"
#include "calls/calls.h"
#include "calls/sound_presence.h"
#include "calls/warning.h"

namespace calls {

struct SystemSoundRequest {
    std::shared_ptr<audio_in::ChunkChannel> chunks;
    std::string exe;
    CaptureTarget target;
    std::shared_ptr<std::atomic<bool>> fallback;
    NoteSlot* note = nullptr;
    // Told when the computer's sound goes and comes back; none for no one.
    std::shared_ptr<SoundPresence> sound;
    bool reopen = false;  // the other side stayed silent and is opened again
};

// The devices the call program records from and plays to, each only when it
// is not the server's default (capture, render).
std::pair<std::optional<std::string>, std::optional<std::string>> call_app_devices(const std::string& exe);

// The capture of the chosen source; an empty handle when no sound of the
// computer could be opened (logged).
audio_in::Capture open_system_sound(const SystemSoundRequest& request);

// One program's sound gave way to the whole computer's for `error`: logged,
// and for a window recording the fallback cell and the pill's warning.
void tell_program_fallback(const SystemSoundRequest& request, const std::string& error);

// The error of a program's capture that took the whole computer's sound
// because the program played nothing within the bound.
std::string silent_program_text(std::uint32_t pid);

}  // namespace calls
