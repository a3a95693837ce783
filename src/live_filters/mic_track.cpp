/*
 * Gives the microphone's settings to the routine shared with the computer's sound, which does the
 * starting and falling back.
 */
#include "live_filters/mic_track.h"

#include "live_filters/system_chain.h"

namespace live_filters {

audio_in::Capture run_mic_track(const std::optional<LiveFilterChain>& chain,
                                const audio_in::TrackCaptureContext& context, const std::filesystem::path& track_path,
                                const std::shared_ptr<ReportSlot>& report) {
    // The null clock makes run_chained_track use the steady one.
    return run_chained_track(chain, context, track_path,
                             {{audio_in::SourceKind::Mic}, 1, "микрофона", context.mic_device, false, report, nullptr});
}

}  // namespace live_filters
