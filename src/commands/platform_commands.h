#pragma once
// What this build can do, the system permissions it needs (none), and the restart.
#include "commands/call.h"

namespace commands {

void cmd_platform_info(CommandCall&& call);
void cmd_list_permissions(CommandCall&& call);
void cmd_restart_app(CommandCall&& call);

}  // namespace commands
