#pragma once
// The dotted keys pages use to name a setting ("diarization.fast_threshold").
#include <string_view>

namespace config {

// Whether a dotted settings key is well formed: 1 to 128 bytes, non-empty
// segments of ASCII letters, digits, "_" and "-".
bool valid_key(std::string_view key);

}  // namespace config
