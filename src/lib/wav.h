#pragma once
// Reading the program's own WAV files (the benchmark clip, the cue sounds).
#include <cstdint>
#include <span>
#include <vector>

#include "lib/result.h"

namespace lib {

// The samples of a RIFF WAVE file of 16-bit integer PCM as s / 32768, as many
// as its data chunk announces; those past the end of the bytes are 0.0. An
// error for anything else (not RIFF WAVE, another sample format, no data).
lib::Result<std::vector<float>> read_wav16(std::span<const std::uint8_t> wav);

}  // namespace lib
