#pragma once
// The test take of the recording defaults: a few seconds of the microphone
// and of the computer's sound at once, kept as two WAV files that the
// listening clips of the defaults' chains are rendered from.
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace video_edit {

// {"mic": opened, "sys": opened, "secs": recorded}; `secs` is 5 when absent,
// held within 1..15. Takes run one at a time. Error: the user's sentence.
lib::Result<nlohmann::json> record_filter_test(std::optional<std::uint64_t> secs);

}  // namespace video_edit
