#pragma once
// The process's exit state, read by long work that must stop when the program ends.
#include <atomic>
#include <optional>

namespace lib {

// The window shell's restart request carries this code; it cannot be prevented.
inline constexpr int kRestartCode = 2147483647;

// Raised at the exit event; compressions then end as cancelled and resume at the next start.
inline std::atomic<bool> exiting{false};
// Raised by an exit request with the restart code.
inline std::atomic<bool> restart_requested{false};
// Raised the first time an exit is held back for busy work.
inline std::atomic<bool> exit_thread_started{false};

struct ExitRequest {
    std::optional<int> code;  // absent when the last window has closed
    bool prevented = false;
};

}  // namespace lib
