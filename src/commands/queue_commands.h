#pragma once
// The pages' commands on the job queue.
#include "commands/call.h"

namespace commands {

void cmd_enqueue_paths(CommandCall&& call);
void cmd_queue_snapshot(CommandCall&& call);
void cmd_cancel_job(CommandCall&& call);
// The notices of this run the user must see (events/notices.h).
void cmd_app_notices(CommandCall&& call);

}  // namespace commands
