#pragma once
// What the application does with the run loop's exit requests and its final
// exit event.
#include <atomic>
#include <optional>

#include "lib/app.h"

namespace app {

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

// Recording, dictation or an export still has work to finish.
bool busy_for_exit();

// Decides an exit request: asks the page, stays in the tray, holds the exit
// back once for the exit tasks, or lets it through (`prevented` stays false).
void on_exit_requested(App& app, ExitRequest& request);

// The run loop's last event. Ends the process with code 0 unless a restart
// was requested, in which case it returns so the shell can restart.
void on_exit(App& app);

}  // namespace app
