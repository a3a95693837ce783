#pragma once
// The first segment's capture, started while the countdown runs so that its
// ffmpeg is filming when the countdown ends: it keeps the frames from the
// countdown's end on and is handed to the recording that starts then.
#include <optional>

#include "screenrec/capture_process.h"
#include "screenrec/start_thread.h"

namespace screenrec {

// Starts capturing `target` into a work file of the recordings' work folder,
// its first frame kept taken at `from` or after; one started before is ended.
// A start nobody takes ends by itself some seconds after `from`.
void start_early_video(const CaptureTarget& target, const QualityPreset& preset, Instant from);

// The early start of this target and preset, its files moved to `output`
// and its siblings once it has its first frame; nothing when there is none
// for them (one for another target is ended).
std::optional<StartThread<CaptureProcess>> take_early_video(const CaptureTarget& target, const QualityPreset& preset,
                                                            const std::filesystem::path& output);

// Ends the early start nobody took (a cancelled countdown, a failed start).
void drop_early_video();

}  // namespace screenrec
