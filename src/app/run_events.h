#pragma once
// What the application does with the run loop's exit requests and its final
// exit event.
#include "lib/app.h"
#include "lib/exit_flags.h"

namespace app {

// Recording, dictation or an export still has work to finish.
bool busy_for_exit();

// Decides an exit request: asks the page, stays in the tray, holds the exit
// back once for the exit tasks, or lets it through (`prevented` stays false).
void on_exit_requested(lib::App& app, lib::ExitRequest& request);

// The run loop's last event. Ends the process with code 0 unless a restart
// was requested, in which case it returns so the shell can restart.
void on_exit(lib::App& app);

}  // namespace app
