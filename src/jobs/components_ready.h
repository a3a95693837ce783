#pragma once
// The job worker's question before each job: are the components it needs on disk?
#include "models/components.h"

namespace jobs {

// For 0x1 the chosen recognition model, for 0x100 the diarisation models, for
// 0x10000 ffmpeg with ffprobe; other bits, yt-dlp's included, are not looked at.
bool components_ready(models::ComponentSet set);

}  // namespace jobs
