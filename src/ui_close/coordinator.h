#pragma once
// The coordinated close of the main window and the program.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace ui_close {

struct Coordinator {
    std::mutex lock;
    // Deadline of the pending close request; none when no request is pending.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::uint64_t request_counter = 0;
    bool quitting = false;
};

// Raised while an update is being installed; other subsystems read it.
inline std::atomic<bool> installing_update{false};

}  // namespace ui_close
