#pragma once
// The saved voices: listing, forgetting and renaming them.
#include "commands/call.h"

namespace commands {

void cmd_list_speakers(CommandCall&& call);
void cmd_delete_saved_speaker(CommandCall&& call);
void cmd_rename_saved_speaker(CommandCall&& call);

}  // namespace commands
