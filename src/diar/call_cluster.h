#pragma once
// Speakers of a call from its phrases: the microphone side is one person,
// speaker 0, without clustering; the other side's phrases are clustered on
// their clustering vectors. Every speaker gets the unit-length mean of its
// phrases' comparison vectors, which naming matches with saved voices.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "diar/cluster.h"

namespace diar {

struct ClusterPhrase {
    Vector cl;  // clustering vector (WeSpeaker)
    Vector xv;  // comparison vector (3D-Speaker)
    float start = 0.0f;
    float end = 0.0f;
    bool is_me = false;
};

struct CallSpeakers {
    std::vector<std::uint32_t> labels;  // one speaker per phrase, in input order
    std::vector<Vector> centroids;      // unit-length comparison vector per speaker
    std::optional<std::size_t> me;      // 0 when any phrase is the microphone's
};

// The call's split. With num_speakers the other side gets at most that many
// speakers less the microphone's one (at least one), numbered by first
// appearance; without it speakers are deduplicated and the other side
// numbered by decreasing talk time. Cannot fail.
CallSpeakers cluster(const std::vector<ClusterPhrase>& phrases, std::optional<std::uint32_t> num_speakers,
                     float threshold);

// Phrase voices of a call, as the call-voice thread returns them.
struct PhraseVoice {
    Vector cl;
    Vector xv;
    std::uint64_t index = 0;  // the phrase's position in the call's phrase list
};

// The voice print of one side of a call: the unit-length sum of the
// comparison vectors of that side's phrases that have a voice, in phrase
// order. sides[i] is the side of phrase i; exactly "me" is the microphone.
Vector side_voice(std::span<const std::string> sides, std::span<const PhraseVoice> voices, bool microphone);

}  // namespace diar
