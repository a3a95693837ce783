#pragma once
// A recording's video and exports from the history menu: listed, opened in
// their program, shown in their folder.
#include "commands/call.h"

namespace commands {

void cmd_history_files(CommandCall&& call);
void cmd_history_open(CommandCall&& call);
void cmd_history_reveal(CommandCall&& call);

}  // namespace commands
