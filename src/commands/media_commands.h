#pragma once
// Letting the pages load one of the user's media files, and making a playable
// copy of one the webview cannot decode or a stream of it.
#include "commands/call.h"

namespace commands {

inline constexpr const char* kMediaNotFound = "видеофайл не найден — возможно, он был перемещён или удалён";

void cmd_allow_asset(CommandCall&& call);
void cmd_make_preview(CommandCall&& call);
// A preview copy of the video when one is ready, else a stream for the vlvideo scheme.
void cmd_video_stream_open(CommandCall&& call);
// The video as frames of the vlvideo scheme: the editor's player, answered at once.
void cmd_video_frames_open(CommandCall&& call);
// A frame drawn by the program under the window's page, where the page
// leaves it room ({shown: true}); refused where the window draws none, and
// the page draws the frames itself. Hide takes it away.
void cmd_video_frames_show(CommandCall&& call);
void cmd_video_frames_hide(CommandCall&& call);
// The video's sound as a file of its own, made after the frames answered.
void cmd_video_frames_sound(CommandCall&& call);
// The preview player's sound, played by the program: its tracks, time, speed and play.
void cmd_preview_sound(CommandCall&& call);

}  // namespace commands
