#pragma once
// Commands of the region selection windows and of the main window's
// "record a region".
#include "commands/call.h"

namespace commands {

void cmd_rec_region_view(CommandCall&& call);
void cmd_rec_region_began(CommandCall&& call);
void cmd_rec_start_region(CommandCall&& call);
void cmd_rec_region_cancel(CommandCall&& call);
void cmd_rec_show_region(CommandCall&& call);

}  // namespace commands
