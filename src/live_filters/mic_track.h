#pragma once
// The microphone's 48 kHz track of a recording with video: through its live
// chain when there is one and it starts (with the clean copy beside it),
// else the plain track capture.
#include <filesystem>
#include <memory>
#include <optional>

#include "audio_in/capture.h"
#include "audio_in/track_capture.h"
#include "live_filters/chain.h"
#include "live_filters/live_chain.h"

namespace live_filters {

// An empty handle when the microphone did not open (logged, its track files
// deleted). The chain's final report lands in `report` once the capture stops.
audio_in::Capture run_mic_track(const std::optional<LiveFilterChain>& chain,
                                const audio_in::TrackCaptureContext& context, const std::filesystem::path& track_path,
                                const std::shared_ptr<ReportSlot>& report);

}  // namespace live_filters
