#pragma once
#include <atomic>
#include <cstdint>

namespace compress {

// How many running tasks (recordings, re-diarisation) hold background
// compression paused.
inline std::atomic<std::uint32_t> pause_holders{0};

}  // namespace compress
