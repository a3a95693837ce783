#pragma once
// The export side of the video editor: start, cancel, status, the suggested
// file and the source's size and length.
#include "commands/call.h"

namespace commands {

void cmd_video_export_start(CommandCall&& call);
void cmd_video_export_cancel(CommandCall&& call);
void cmd_video_export_status(CommandCall&& call);
void cmd_video_export_suggest(CommandCall&& call);
void cmd_video_source_meta(CommandCall&& call);

}  // namespace commands
