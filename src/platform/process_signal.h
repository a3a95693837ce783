#pragma once
#include <cstdint>

#include "lib/result.h"

namespace platform {

// Freezes and thaws a whole process (SIGSTOP / SIGCONT).
lib::Status stop_process(std::uint32_t pid);
lib::Status continue_process(std::uint32_t pid);

}  // namespace platform
