#pragma once
// The re-run commands: read the file and the options and hand them to the jobs.
#include "commands/call.h"

namespace commands {

void cmd_regenerate(CommandCall&& call);
void cmd_rediarize(CommandCall&& call);

}  // namespace commands
