#pragma once
// Who spoke when in a call whose live phrases a crash took: the stretches in
// which each work track carries sound, as phrases of its side without text,
// so that the call's later transcription still knows the user's side.
#include <filesystem>
#include <optional>
#include <vector>

#include "calls/call_voices.h"

namespace calls {

// The sounding stretches of the microphone track ("me") and of the other
// side's track ("them"), in order of their start; every whole sample on disk
// is read. A track that cannot be read gives none.
std::vector<LivePhrase> track_phrases(const std::filesystem::path& mic,
                                      const std::optional<std::filesystem::path>& sys);

}  // namespace calls
