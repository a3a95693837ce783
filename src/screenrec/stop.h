#pragma once
// Ending a capture ffmpeg: "q" on its input, then force after a limit.
#include "screenrec/capture_process.h"

namespace screenrec {

// "q" and a line feed on the child's input, a 10 s wait (then killed and
// `warning` logged), its log removed. The child is released.
void quit_process(windows::CaptureChild& child, const std::filesystem::path& log, const char* warning);

// Quits the video process (10 s, then killed with a warning), removes its log
// and releases it. Never fails.
void send_quit(CaptureProcess process);

}  // namespace screenrec
