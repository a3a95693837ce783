#pragma once
// Ending a capture ffmpeg: "q" on its input, then force after a limit.
#include "screenrec/capture_process.h"

namespace screenrec {

// Quits the video process (10 s, then killed with a warning), removes its log
// and releases it. Never fails.
void send_quit(CaptureProcess process);

}  // namespace screenrec
