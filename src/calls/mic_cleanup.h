#pragma once
// Noise removal of a call's microphone track before it is mixed: ffmpeg's
// RNNoise filter, speech loudness evened out, peaks limited.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "lib/result.h"

namespace calls {

// Seconds ffmpeg may take: a tenth of the input's length plus a minute
// (input bytes / 320000 + 60); 60 when the size is unknown.
std::uint64_t cleanup_time_limit(std::optional<std::uintmax_t> input_bytes);

// Writes the cleaned track to `output`; logs the outcome either way. A
// failure leaves no output behind.
lib::Status clean_mic_track(const std::filesystem::path& input, const std::filesystem::path& output);

}  // namespace calls
