#pragma once
// The pages' access to the transcript history: listing, paging, search, edits,
// renaming and deletion. The storage work belongs to the history module.
#include "commands/call.h"

namespace commands {

void cmd_history_list(CommandCall&& call);
void cmd_history_page(CommandCall&& call);
void cmd_history_search(CommandCall&& call);
void cmd_history_total(CommandCall&& call);
void cmd_update_history(CommandCall&& call);
void cmd_rename_history(CommandCall&& call);
void cmd_delete_history(CommandCall&& call);

}  // namespace commands
