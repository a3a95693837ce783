#pragma once
// Commands of screen recording and its recording window.
#include "commands/call.h"

namespace commands {

void cmd_rec_close(CommandCall&& call);
void cmd_rec_start_screen(CommandCall&& call);
void cmd_rec_start_window(CommandCall&& call);
void cmd_rec_stop(CommandCall&& call);
void cmd_recording_open_dir(CommandCall&& call);

}  // namespace commands
