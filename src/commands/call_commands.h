/*
 * Declares the handlers that the command table pairs with call and overlay command names. Each one
 * takes its CommandCall by rvalue reference, so a handler can take the call over and still reply
 * after it has returned. The table sets how they run: starting a recording is AsyncBlocking, while
 * stopping or pausing it is Sync.
 */
#pragma once
// Commands of the call section of the settings and of the call pill.
#include "commands/call.h"

namespace commands {

void cmd_calls_status(CommandCall&& call);
void cmd_set_call_rule(CommandCall&& call);
void cmd_remove_call_app(CommandCall&& call);
void cmd_call_app_id_for_path(CommandCall&& call);
void cmd_set_calls_enabled(CommandCall&& call);
void cmd_calls_snooze(CommandCall&& call);
void cmd_calls_dismiss(CommandCall&& call);
void cmd_calls_mic_processes(CommandCall&& call);
void cmd_calls_start(CommandCall&& call);
void cmd_calls_start_video(CommandCall&& call);
void cmd_calls_stop(CommandCall&& call);
void cmd_calls_set_paused(CommandCall&& call);
void cmd_call_set_expanded(CommandCall&& call);
void cmd_play_sound(CommandCall&& call);
void cmd_call_overlay_hide(CommandCall&& call);
void cmd_open_history(CommandCall&& call);
void cmd_overlay_save_pos(CommandCall&& call);
void cmd_overlay_painted(CommandCall&& call);
void cmd_app_icons(CommandCall&& call);

}  // namespace commands
