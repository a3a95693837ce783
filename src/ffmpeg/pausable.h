#pragma once
// The running ffmpeg conversion children (compressions, preview copies,
// streamed previews), and holding one of them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/result.h"

namespace ffmpeg {

// What a registered child does: only a compression resumes at the next start.
enum class Pausable { Compression, Preview };

// The same id may be registered more than once; unregistering removes every
// occurrence.
void register_pausable(std::uint32_t pid, Pausable kind);
void unregister_pausable(std::uint32_t pid);
// A copy of the list, in the order of registration.
std::vector<std::uint32_t> pausable_snapshot();
// How many are registered now.
std::size_t pausable_count();
// How many of them are compressions.
std::size_t compression_count();

// Suspends (true) or resumes (false) the process with its process group.
// Unlike thread suspension, a stopped process is stopped once: one resume
// ends any number of holds, so callers keep their holds paired.
lib::Status suspend_process(std::uint32_t pid, bool suspend);

}  // namespace ffmpeg
