#pragma once
// The video editor's project, cursor trail, camera track and imported
// pictures and music of a recording, and the editor's defaults.
#include "commands/call.h"

namespace commands {

void cmd_video_project_get(CommandCall&& call);
void cmd_video_project_save(CommandCall&& call);
void cmd_video_cursor_read(CommandCall&& call);
void cmd_video_camera_info(CommandCall&& call);
void cmd_video_bg_import(CommandCall&& call);
void cmd_video_music_import(CommandCall&& call);
void cmd_video_defaults_get(CommandCall&& call);
void cmd_video_defaults_save(CommandCall&& call);
void cmd_filters_test_record(CommandCall&& call);

}  // namespace commands
