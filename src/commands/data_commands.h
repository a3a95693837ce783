#pragma once
// Maintenance of the data folder: showing it, resetting the settings and
// removing a downloaded recognition model.
#include "commands/call.h"

namespace commands {

void cmd_open_data_dir(CommandCall&& call);
void cmd_reset_config(CommandCall&& call);
void cmd_delete_model(CommandCall&& call);

}  // namespace commands
