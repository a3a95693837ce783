#pragma once
// What this build can do, and the system permissions it needs (none).
#include "commands/call.h"

namespace commands {

void cmd_platform_info(CommandCall&& call);
void cmd_list_permissions(CommandCall&& call);

}  // namespace commands
