/*
 * Declares the handlers that the command table lists for capture, device choice and level meters.
 * They take the call by rvalue reference because several move it into a task that replies later.
 * The two meters are started and stopped by separate commands, so a page that starts one also has
 * to send its stop.
 */
#pragma once
// Commands of the capture panel and of the microphone and computer-sound level meters.
#include "commands/call.h"

namespace commands {

void cmd_capture_state(CommandCall&& call);
void cmd_capture_set(CommandCall&& call);
void cmd_capture_open(CommandCall&& call);
void cmd_capture_close(CommandCall&& call);
void cmd_capture_pick(CommandCall&& call);
void cmd_capture_pick_view(CommandCall&& call);
void cmd_capture_pick_click(CommandCall&& call);
void cmd_capture_pick_cancel(CommandCall&& call);
void cmd_capture_list(CommandCall&& call);
void cmd_camera_devices(CommandCall&& call);
void cmd_rec_set_camera(CommandCall&& call);
void cmd_mic_devices(CommandCall&& call);
void cmd_rec_set_mic(CommandCall&& call);
void cmd_mic_monitor_start(CommandCall&& call);
void cmd_mic_monitor_stop(CommandCall&& call);
void cmd_sys_monitor_start(CommandCall&& call);
void cmd_sys_monitor_stop(CommandCall&& call);

}  // namespace commands
