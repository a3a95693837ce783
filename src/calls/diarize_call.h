#pragma once
// Speakers of a call from its live phrases and their voices: the user's own
// side, one or several voices on the other side, names from the saved voices.
// Used when a call recording is saved and when its speakers are split again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calls/call_voices.h"
#include "config/config.h"
#include "diar/call_cluster.h"
#include "store/speakers_db.h"

namespace calls {

struct SpeakerSplit {
    std::vector<std::uint32_t> labels;          // one speaker per phrase, in phrase order
    std::vector<std::string> names;             // one per speaker
    std::vector<std::vector<float>> centroids;  // one per speaker; empty without voice data
};

// Never fails: every input, an empty one too, gives a split. `settings` is the
// caller's snapshot (clustering threshold); the naming switches are read fresh.
// Holds the saved voices' lock while naming. Logs the split after the
// recording's `log_word` ("созвон: " or "запись экрана: ").
SpeakerSplit diarize_call(const config::Config& settings, const std::vector<LivePhrase>& phrases,
                          const std::vector<diar::PhraseVoice>& voices, std::optional<std::uint32_t> count,
                          speakers::SpeakerStore& saved, std::string_view log_word);

}  // namespace calls
