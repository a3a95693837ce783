#pragma once
// The calling thread's name, kept where the crash handler can read it.
#include <string_view>

namespace platform {

// Names the calling thread for the crash line and, cut to 15 bytes, for the kernel.
void set_thread_name(std::string_view name);
// The name given by set_thread_name, empty when none; safe in a signal handler.
const char* thread_name() noexcept;

}  // namespace platform
