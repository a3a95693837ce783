#pragma once
// Commands of the online services (updates, bug reports, plan votes) and the
// two output-sink tests.
#include "commands/call.h"

namespace commands {

void cmd_check_update_now(CommandCall&& call);
void cmd_apply_update(CommandCall&& call);
void cmd_update_busy_reason(CommandCall&& call);
void cmd_bug_screen_preview(CommandCall&& call);
void cmd_send_bug_report(CommandCall&& call);
void cmd_fetch_plan_votes(CommandCall&& call);
void cmd_fetch_my_plan_votes(CommandCall&& call);
void cmd_set_plan_vote(CommandCall&& call);
void cmd_notion_test(CommandCall&& call);
void cmd_webhook_test(CommandCall&& call);

}  // namespace commands
