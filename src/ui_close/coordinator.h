#pragma once
// The coordinated close of the main window and the program.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace ui_close {

// What a close request does when it is carried out.
using Mode = std::uint8_t;
inline constexpr Mode kCloseWindow = 0;    // stay in the tray when a background feature is on, else quit
inline constexpr Mode kQuit = 1;           // quit the program
inline constexpr Mode kInstallUpdate = 2;  // install the downloaded update (ends the program)

struct Coordinator {
    std::mutex lock;
    // Deadline of the pending close request; none when no request is pending.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::uint64_t request_id = 0;  // meaningful only while `deadline` is set
    Mode mode = kCloseWindow;      // meaningful only while `deadline` is set
    std::uint64_t request_counter = 0;
    // Raised once a quit is decided; never lowered.
    bool quitting = false;
};

// Raised while an update is being installed; other subsystems read it.
inline std::atomic<bool> installing_update{false};

}  // namespace ui_close
