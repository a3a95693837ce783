#pragma once
// The computer's sound of a recording with video, run through its live chain
// while it is recorded: the 48 kHz stereo track, its clean copy and one
// capture thread that feeds both and the recording's listener.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "audio_in/capture.h"
#include "audio_in/track_capture.h"
#include "live_filters/chain.h"
#include "live_filters/live_chain.h"

namespace live_filters {

// Appends to the track; the track file is finished when the last copy goes.
SampleSink track_writer_sink(std::unique_ptr<audio_in::TrackWriter> writer);

// Feeds each block to the chain (clean copy first) and the listener its 16 kHz blocks.
audio_in::ChunkSink system_chain_sink(std::unique_ptr<LiveChain> chain,
                                      std::shared_ptr<audio_in::BlockListener> listener);

// What differs between the tracks that can run a live chain.
struct ChainedTrack {
    audio_in::Source source;
    std::uint16_t channels = 1;
    std::string label;  // "микрофона", "звука компьютера": the track in log lines
    std::optional<std::string> device;
    bool feed_listener = false;  // the recording's listener hears this track
    std::shared_ptr<ReportSlot> report;
    lib::Clock* clock = nullptr;
};

// The 48 kHz track through its chain, with the clean copy beside it, when
// there is one and it starts; else the plain track capture. An empty handle
// when nothing could be opened (logged, its track files deleted).
audio_in::Capture run_chained_track(const std::optional<LiveFilterChain>& chain,
                                    const audio_in::TrackCaptureContext& context,
                                    const std::filesystem::path& track_path, const ChainedTrack& track);

// The capture of the computer's sound (`System` or one `Program`): through the
// chain when there is one and it starts, else the plain track capture. An
// empty handle when nothing could be opened; every failure is logged here.
audio_in::Capture run_system_chain(const std::optional<LiveFilterChain>& chain,
                                   const audio_in::TrackCaptureContext& context,
                                   const std::filesystem::path& track_path, const audio_in::Source& source,
                                   lib::Clock& clock = lib::steady_clock());

}  // namespace live_filters
