#pragma once
// The audio plug-in commands: the catalogue, editors, filter settings and the
// user's plug-in folder.
#include "commands/call.h"

namespace commands {

void cmd_vst_list(CommandCall&& call);
void cmd_vst_edit(CommandCall&& call);
void cmd_vst_edit_close_all(CommandCall&& call);
void cmd_vst_state_copy(CommandCall&& call);
void cmd_vst_open_folder(CommandCall&& call);

}  // namespace commands
