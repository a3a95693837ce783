#pragma once
// Named threads. An exception escaping a thread body is logged as a PANIC line
// and ends only that thread.
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace lib {

// Starts a thread running `body` under `name` (empty = unnamed). Throws
// std::system_error when the thread cannot be created.
std::thread spawn_thread(std::string name, std::function<void()> body);

// Starts a thread with a given stack size, waits for it, and returns whether
// it could be created. Used for work that needs a larger stack than default.
bool run_on_big_stack(std::size_t stack_bytes, const std::function<void()>& body);

// Names the calling thread (the kernel keeps 15 bytes; the full name is kept
// for the crash line).
void set_current_thread_name(std::string_view name);
// The full name given to the calling thread, or "" when it has none.
// Safe to call from a signal handler.
const char* current_thread_name() noexcept;

}  // namespace lib
