#pragma once
// Running ffmpeg children that may be paused, and pausing one.
#include <cstddef>
#include <cstdint>

#include "lib/result.h"

namespace ffmpeg {

void register_pausable(std::uint32_t pid);
void unregister_pausable(std::uint32_t pid);
// How many are registered now.
std::size_t pausable_count();

// Suspends (true) or resumes (false) the process.
lib::Status suspend_process(std::uint32_t pid, bool suspend);

}  // namespace ffmpeg
