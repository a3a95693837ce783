#pragma once
// Commands that act on the calling window and the close handshake.
#include "commands/call.h"

namespace commands {

void cmd_window_minimize(CommandCall&& call);
void cmd_window_toggle_maximize(CommandCall&& call);
void cmd_ui_close_ready(CommandCall&& call);
void cmd_ui_close_cancel(CommandCall&& call);

}  // namespace commands
