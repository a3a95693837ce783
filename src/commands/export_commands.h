#pragma once
// The export side of the video editor: start, cancel, status, the suggested
// file, the source's size and length, listening clips of its tracks, and
// the timeline's strip and separate tracks.
#include "commands/call.h"

namespace commands {

void cmd_video_export_start(CommandCall&& call);
void cmd_video_export_cancel(CommandCall&& call);
void cmd_video_export_status(CommandCall&& call);
void cmd_video_export_suggest(CommandCall&& call);
void cmd_video_source_meta(CommandCall&& call);
void cmd_audio_filters_preview(CommandCall&& call);
void cmd_video_thumbs(CommandCall&& call);
void cmd_video_audio_tracks(CommandCall&& call);

}  // namespace commands
