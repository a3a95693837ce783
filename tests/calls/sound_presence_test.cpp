// What a recording says when its sound goes and comes back: one warning per
// change of what is gone, however many captures hear the same device, and
// one when all is back; a capture that ends meanwhile is no longer counted.
#include "calls/sound_presence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/event_recorder.h"

namespace {

using audio_in::SourceKind;
using calls::SoundGone;

TEST(SoundPresence, EachChangeOfWhatIsGoneHasItsText) {
    const struct {
        SoundGone now, told;
        const char* kind;  // nullptr: nothing to say
    } cases[] = {
            {{true, false, false}, {}, "mic_lost"},
            {{false, true, false}, {}, "computer_sound_lost"},
            {{true, true, false}, {true, false, false}, "sound_lost"},
            {{true, true, true}, {}, "sound_server_lost"},
            {{true, false, false}, {true, true, false}, "mic_lost"},
            {{}, {true, false, false}, "mic_back"},
            {{}, {false, true, false}, "computer_sound_back"},
            {{}, {true, true, false}, "sound_back"},
            {{}, {true, true, true}, "sound_server_back"},
            {{true, false, false}, {true, false, false}, nullptr},
            // The server's loss covers both devices: a second capture's adds nothing.
            {{true, true, true}, {true, false, true}, nullptr},
            {{}, {}, nullptr},
    };
    for (const auto& c : cases) {
        const auto warning = calls::sound_warning(c.now, c.told);
        SCOPED_TRACE(c.kind ? c.kind : "nothing");
        ASSERT_EQ(warning.has_value(), c.kind != nullptr);
        if (warning) EXPECT_EQ(warning->kind, c.kind);
    }
}

std::vector<std::string> kinds(const testsupport::EventRecorder& events) {
    std::vector<std::string> out;
    for (const auto& p : events.payloads("call:warning")) out.push_back(p.value("kind", ""));
    return out;
}

TEST(SoundPresence, TwoCapturesOfOneMicrophoneAreToldOfOnceAndTheNoteFollows) {
    testsupport::EventRecorder events;
    auto note = std::make_shared<calls::NoteSlot>();
    const auto presence = std::make_shared<calls::SoundPresence>(note);
    auto call_mic = presence->watch(SourceKind::Mic);
    auto track_mic = presence->watch(SourceKind::Mic);
    call_mic.lost(false);
    track_mic.lost(false);
    EXPECT_EQ(kinds(events), (std::vector<std::string>{"mic_lost"}));
    call_mic.back();
    EXPECT_EQ(kinds(events), (std::vector<std::string>{"mic_lost"}));
    track_mic.back();
    EXPECT_EQ(kinds(events), (std::vector<std::string>{"mic_lost", "mic_back"}));
    std::lock_guard lock(note->lock);
    ASSERT_TRUE(note->value);
    EXPECT_EQ(note->value->kind, "mic_back");
}

TEST(SoundPresence, TheServerGoneIsToldOnceForAllItsCapturesAndBackWhenTheLastReturns) {
    testsupport::EventRecorder events;
    const auto presence = std::make_shared<calls::SoundPresence>(std::make_shared<calls::NoteSlot>());
    auto mic = presence->watch(SourceKind::Mic);
    auto far = presence->watch(SourceKind::Program);
    mic.lost(true);
    far.lost(true);
    mic.back();
    EXPECT_EQ(kinds(events), (std::vector<std::string>{"sound_server_lost"}));
    far.back();
    EXPECT_EQ(kinds(events), (std::vector<std::string>{"sound_server_lost", "sound_server_back"}));
}

// As a restarted server can come back: the computer's sound first opens the
// server's own dummy output, loses it as the real devices come, and returns
// last. The device's flicker is told of, and the server's return at the end.
TEST(SoundPresence, ADeviceLostWhileTheServerReturnsLeavesTheServersReturnToBeSaid) {
    testsupport::EventRecorder events;
    const auto presence = std::make_shared<calls::SoundPresence>(std::make_shared<calls::NoteSlot>());
    auto mic = presence->watch(SourceKind::Mic);
    auto far = presence->watch(SourceKind::System);
    mic.lost(true);
    far.lost(true);
    far.back();
    far.lost(false);
    mic.back();
    far.back();
    EXPECT_EQ(kinds(events),
              (std::vector<std::string>{"sound_server_lost", "computer_sound_lost", "sound_server_back"}));
    // The next loss starts afresh.
    mic.lost(false);
    mic.back();
    EXPECT_EQ(kinds(events).back(), "mic_back");
}

TEST(SoundPresence, ACaptureEndedWhileItsDeviceIsGoneIsNoLongerCounted) {
    testsupport::EventRecorder events;
    const auto presence = std::make_shared<calls::SoundPresence>(std::make_shared<calls::NoteSlot>());
    auto mic = presence->watch(SourceKind::Mic);
    {
        auto reopened = presence->watch(SourceKind::System);
        reopened.lost(false);
    }
    mic.lost(false);
    // The ended one's loss is gone: only the microphone's is said.
    EXPECT_EQ(kinds(events), (std::vector<std::string>{"computer_sound_lost", "mic_lost"}));
    mic.back();
    EXPECT_EQ(kinds(events), (std::vector<std::string>{"computer_sound_lost", "mic_lost", "mic_back"}));
}

}  // namespace
