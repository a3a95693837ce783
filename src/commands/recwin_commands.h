#pragma once
// Commands of the recording window ("rec") and the camera bubble ("campreview").
#include "commands/call.h"

namespace commands {

void cmd_rec_view(CommandCall&& call);
void cmd_rec_fit(CommandCall&& call);
void cmd_rec_show_pick(CommandCall&& call);
void cmd_rec_windows(CommandCall&& call);
void cmd_rec_monitors(CommandCall&& call);
void cmd_rec_open_settings(CommandCall&& call);
void cmd_rec_open_privacy(CommandCall&& call);
void cmd_recording_info(CommandCall&& call);
void cmd_campreview_close(CommandCall&& call);
void cmd_campreview_frame(CommandCall&& call);

}  // namespace commands
