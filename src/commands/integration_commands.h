#pragma once
// Commands that connect the program to the rest of the desktop: start at
// log-on, the file-manager verbs, the folder watch, background compression
// and the video site's sign-in.
#include "commands/call.h"

namespace commands {

void cmd_get_integrations(CommandCall&& call);
void cmd_set_autostart(CommandCall&& call);
void cmd_set_context_menu(CommandCall&& call);
void cmd_set_compression(CommandCall&& call);
void cmd_set_watch_folder(CommandCall&& call);
void cmd_set_watch_enabled(CommandCall&& call);
void cmd_youtube_login(CommandCall&& call);

}  // namespace commands
