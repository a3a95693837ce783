#pragma once
// The storage page: the last measurement, a new one, emptying an area and
// showing its folder.
#include "commands/call.h"

namespace commands {

void cmd_storage_quick(CommandCall&& call);
void cmd_storage_scan(CommandCall&& call);
void cmd_storage_clear(CommandCall&& call);
void cmd_storage_open(CommandCall&& call);

}  // namespace commands
