#pragma once
// What of a recording's sound is gone right now: the microphone, the
// computer's sound, or the whole sound server with both. Every capture of the
// recording reports to it, and the pill and the page are told (as the
// recording's warning) each time that changes, and once everything is back.
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "audio_in/capture_loop.h"
#include "audio_in/source.h"
#include "calls/warning.h"

namespace calls {

struct SoundGone {
    bool mic = false;
    bool computer = false;
    bool server = false;
    bool any() const { return mic || computer || server; }
    bool operator==(const SoundGone&) const = default;
    SoundGone operator|(const SoundGone& o) const { return {mic || o.mic, computer || o.computer, server || o.server}; }
    SoundGone operator&(const SoundGone& o) const { return {mic && o.mic, computer && o.computer, server && o.server}; }
};

struct SoundWarning {
    std::string_view kind;
    std::string_view text;
};

// The warning for the sound gone `now` after what was gone at the last
// change (`told`); nothing when it would say what was said.
std::optional<SoundWarning> sound_warning(const SoundGone& now, const SoundGone& told);

class SoundPresence : public std::enable_shared_from_this<SoundPresence> {
public:
    explicit SoundPresence(std::shared_ptr<NoteSlot> note) : note_(std::move(note)) {}

    // The watch of one capture of `kind` (a program's sound counts as the
    // computer's). A capture that ends while its device is gone is no longer
    // counted, and nothing is told of it.
    audio_in::DeviceWatch watch(audio_in::SourceKind kind);
    // Whether a capture lost its device with the whole server, and is not back.
    bool server_gone();

private:
    struct Loss;
    void lost(bool mic, bool server);
    void back(bool mic, bool server, bool tell);
    SoundGone gone_now() const;
    // The warning for what is gone `now`, noted as told; under lock_.
    std::optional<SoundWarning> change_to(const SoundGone& now);

    std::shared_ptr<NoteSlot> note_;
    std::mutex lock_;
    int mic_lost_ = 0, computer_lost_ = 0, server_lost_ = 0;
    SoundGone told_;
    SoundGone since_all_back_;  // all that was gone since all was last there
};

}  // namespace calls
