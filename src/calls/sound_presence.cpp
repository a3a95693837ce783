/*
 * Counts which captures of a recording have lost their device and turns changes in that count into
 * warnings. Each capture gets a pair of callbacks from watch(), sharing one Loss that remembers
 * whether it is counted. The callbacks lead to lost() and back(), which change the counters under
 * lock_, let change_to() choose the text and send it after unlocking.
 */
#include "calls/sound_presence.h"

namespace calls {

namespace {

// What is said while `gone` lasts; nothing when all is there.
std::optional<SoundWarning> lost_warning(const SoundGone& gone) {
    // Tested first, because a lost server takes the microphone and the computer's sound with it
    // and would otherwise be told as "sound_lost".
    if (gone.server)
        return SoundWarning{
                "sound_server_lost",
                "Звуковой сервер пропал — микрофон и звук компьютера пишутся тишиной, пока он не вернётся."};
    if (gone.mic && gone.computer)
        return SoundWarning{"sound_lost", "Пропали микрофон и звук компьютера — пишется тишина, пока они не появятся."};
    if (gone.mic) return SoundWarning{"mic_lost", "Микрофон пропал — пишется тишина, пока он не появится."};
    if (gone.computer)
        return SoundWarning{"computer_sound_lost", "Звук компьютера пропал — пишется тишина, пока он не появится."};
    return std::nullopt;
}

}  // namespace

std::optional<SoundWarning> sound_warning(const SoundGone& now, const SoundGone& told) {
    if (const auto lost = lost_warning(now)) {
        const auto before = lost_warning(told);
        // Compares what would be said, not the flags: with the server gone before and now, the
        // microphone's return alone says nothing. From both lost to microphone only, the kind
        // changes and "mic_lost" is told.
        if (before && before->kind == lost->kind) return std::nullopt;
        return lost;
    }
    if (!told.any()) return std::nullopt;
    if (told.server) return SoundWarning{"sound_server_back", "Звуковой сервер вернулся — звук снова пишется."};
    if (told.mic && told.computer)
        return SoundWarning{"sound_back", "Микрофон и звук компьютера вернулись — снова пишутся."};
    if (told.mic) return SoundWarning{"mic_back", "Микрофон вернулся — снова пишется."};
    return SoundWarning{"computer_sound_back", "Звук компьютера вернулся — снова пишется."};
}

// One capture's loss while it lasts.
struct SoundPresence::Loss {
    std::weak_ptr<SoundPresence> presence;
    bool mic = false;
    std::mutex lock;
    bool lost = false;
    bool server = false;
    ~Loss() {
        // Runs when the last callback is dropped. A loss still counted is taken back silently, or
        // the sound would count as gone for the rest of the recording.
        if (!lost) return;
        if (auto owner = presence.lock()) owner->back(mic, server, false);
    }
};

audio_in::DeviceWatch SoundPresence::watch(audio_in::SourceKind kind) {
    auto loss = std::make_shared<Loss>();
    // Weak, so a capture's callbacks do not keep the presence alive; a report after its end does
    // nothing.
    loss->presence = weak_from_this();
    loss->mic = kind == audio_in::SourceKind::Mic;
    audio_in::DeviceWatch watch;
    watch.lost = [loss](bool server) {
        {
            std::lock_guard lock(loss->lock);
            // Repeated reports are dropped, so one loss moves the counters once and back() undoes
            // exactly that.
            if (loss->lost) return;
            loss->lost = true;
            loss->server = server;
        }
        if (auto owner = loss->presence.lock()) owner->lost(loss->mic, server);
    };
    watch.back = [loss] {
        bool server = false;
        {
            std::lock_guard lock(loss->lock);
            if (!loss->lost) return;
            loss->lost = false;
            server = loss->server;
        }
        if (auto owner = loss->presence.lock()) owner->back(loss->mic, server, true);
    };
    return watch;
}

SoundGone SoundPresence::gone_now() const { return {mic_lost_ > 0, computer_lost_ > 0, server_lost_ > 0}; }

std::optional<SoundWarning> SoundPresence::change_to(const SoundGone& now) {
    // All back: the text names all that went since the last time all was
    // there. A device that flickers while the server returns is told of
    // then, and the server's return is still said at the end.
    const auto warning = sound_warning(now, now.any() ? told_ : since_all_back_);
    told_ = now;
    since_all_back_ = now.any() ? since_all_back_ | now : SoundGone{};
    return warning;
}

bool SoundPresence::server_gone() {
    std::lock_guard lock(lock_);
    return gone_now().server;
}

void SoundPresence::lost(bool mic, bool server) {
    std::optional<SoundWarning> warning;
    {
        std::lock_guard lock(lock_);
        // Counters rather than flags, since several captures can share a kind: it is gone until
        // the last of them is back.
        ++(mic ? mic_lost_ : computer_lost_);
        if (server) ++server_lost_;
        warning = change_to(gone_now());
    }
    // Sent with lock_ released, so server_gone() and other captures' reports do not wait for it.
    if (warning) emit_warning(note_.get(), warning->kind, warning->text);
}

void SoundPresence::back(bool mic, bool server, bool tell) {
    std::optional<SoundWarning> warning;
    {
        std::lock_guard lock(lock_);
        --(mic ? mic_lost_ : computer_lost_);
        if (server) --server_lost_;
        if (!tell) {
            // Nothing is told of a capture that ended while its device was
            // gone, nor said back at the end.
            since_all_back_ = since_all_back_ & gone_now();
            return;
        }
        warning = change_to(gone_now());
    }
    if (warning) emit_warning(note_.get(), warning->kind, warning->text);
}

}  // namespace calls
