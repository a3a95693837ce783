#pragma once
// The program's own WAV files: reading the benchmark clip and the cue sounds,
// the layout of a header, writing 32-bit float takes.
#include <cstdint>
#include <span>
#include <vector>

#include "lib/result.h"

namespace lib {

// The samples of a RIFF WAVE file of 16-bit integer PCM as s / 32768, as many
// as its data chunk announces; those past the end of the bytes are 0.0. An
// error for anything else (not RIFF WAVE, another sample format, no data).
lib::Result<std::vector<float>> read_wav16(std::span<const std::uint8_t> wav);

struct WavLayout {
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
    std::uint16_t format = 0;   // 1 integer PCM, 3 float
    std::uint64_t samples = 0;  // of all channels together, as the data chunk announces
    std::uint64_t data_at = 0;  // where the samples begin in the file
};

// The fmt and data chunks of the first bytes of a RIFF WAVE file.
lib::Result<WavLayout> read_wav_layout(std::span<const std::uint8_t> head);

// The 44-byte header of a file of 32-bit float samples.
std::vector<std::uint8_t> float_wav_header(std::uint64_t frames, std::uint16_t channels, std::uint32_t rate);

}  // namespace lib
