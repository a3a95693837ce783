#pragma once
// The program's own ffmpeg and ffprobe in the data folder's "bin": fetched
// once from the pinned release archive, verified by its digest and unpacked.
#include <mutex>
#include <string>

#include "lib/result.h"

namespace models {

// Held for the whole of ensure_ffmpeg, so concurrent callers fetch once.
std::mutex& ffmpeg_lock();

// Makes sure both tools are in the data folder's "bin". With `report_progress`
// every block of the archive is sent as "models:progress" {ffmpeg, ffmpeg}.
// Error: the text the caller shows or logs.
lib::Result<void, std::string> ensure_ffmpeg(bool report_progress);

}  // namespace models
