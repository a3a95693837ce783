#pragma once
// Commands that connect the program to the rest of the desktop: start at
// log-on, the file-manager verbs, the folder watch and background compression.
#include "commands/call.h"

namespace commands {

void cmd_get_integrations(CommandCall&& call);
void cmd_set_autostart(CommandCall&& call);
void cmd_set_context_menu(CommandCall&& call);
void cmd_set_compression(CommandCall&& call);
void cmd_set_watch_folder(CommandCall&& call);
void cmd_set_watch_enabled(CommandCall&& call);

}  // namespace commands
