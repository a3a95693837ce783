#pragma once
// The 30-second recording every benchmark run transcribes, stored inside the
// program as a complete WAV file (16 kHz mono 16-bit PCM, 960 044 bytes).
#include <cstdint>
#include <span>
#include <vector>

#include "lib/result.h"

namespace bench {

// The stored WAV file, header included.
std::span<const std::uint8_t> test_clip_wav();

// The stored clip decoded; a clip the reader rejects is a programming error.
std::vector<float> decode_test_clip();

// The decoded clip, made once per process on first use (concurrent first
// users wait for it) and kept.
const std::vector<float>& test_samples();

}  // namespace bench
