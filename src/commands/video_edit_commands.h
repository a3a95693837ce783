#pragma once
// The video editor's project, cursor trail and camera track of a recording.
#include "commands/call.h"

namespace commands {

void cmd_video_project_get(CommandCall&& call);
void cmd_video_project_save(CommandCall&& call);
void cmd_video_cursor_read(CommandCall&& call);
void cmd_video_camera_info(CommandCall&& call);

}  // namespace commands
