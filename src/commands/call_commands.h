#pragma once
// Commands of the call section of the settings and of the call pill.
#include "commands/call.h"

namespace commands {

void cmd_calls_status(CommandCall&& call);
void cmd_set_call_rule(CommandCall&& call);
void cmd_remove_call_app(CommandCall&& call);
void cmd_call_app_id_for_path(CommandCall&& call);

}  // namespace commands
