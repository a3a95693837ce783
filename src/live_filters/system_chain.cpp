/*
 * Starts a track's capture through its live filter chain, or the plain 48 kHz capture when there
 * is no chain or it does not start. run_chained_track creates the main and clean files, hands
 * their writers to the chain as sinks, then gives the chain to the capture inside the capture's
 * own sink. Ownership follows that path, so releasing the capture's sink runs the chain's finish.
 */
#include "live_filters/system_chain.h"

#include <unistd.h>

#include "logs/log.h"

namespace live_filters {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLabel = "звука компьютера";

// Only a file goes: a folder in the track's place is not ours.
void remove_quietly(const fs::path& path) { (void)::unlink(path.c_str()); }

}  // namespace

// std::function needs a callable that can be copied, so the writer moves into a shared pointer; it
// is destroyed with the last copy of the sink.
SampleSink track_writer_sink(std::unique_ptr<audio_in::TrackWriter> writer) {
    auto track = std::shared_ptr<audio_in::TrackWriter>(std::move(writer));
    return [track](std::span<const float> samples) { track->write(samples); };
}

// The chain is shared for the same reason as the writer above, and its finish runs when the last
// copy of the sink goes. The listener gets the unfiltered block, as two channels; without a
// listener the feed stays empty and is skipped.
audio_in::ChunkSink system_chain_sink(std::unique_ptr<LiveChain> chain,
                                      std::shared_ptr<audio_in::BlockListener> listener) {
    auto owned = std::shared_ptr<LiveChain>(std::move(chain));
    auto feed = listener ? audio_in::listener_feed(std::move(listener), 2) : audio_in::ChunkSink();
    return [owned, feed](std::span<const float> block) {
        feed_chain(*owned, block);
        if (feed) feed(block);
    };
}

audio_in::Capture run_chained_track(const std::optional<LiveFilterChain>& chain,
                                    const audio_in::TrackCaptureContext& context, const fs::path& track_path,
                                    const ChainedTrack& track) {
    const auto plain = [&] {
        return audio_in::spawn_capture_48k(context, track.source, track.channels, track_path, track.label,
                                           track.feed_listener);
    };
    if (!chain) return plain();
    const auto clean_path = clean_track_path(track_path);
    // Drops the clean copy, which has no use without a chain, and records the main track at the
    // same path. Only for failures before the capture starts.
    const auto without_chain = [&](const std::string& error) {
        logs::warn("живые фильтры " + track.label + " не запустились (" + error + ") — без них");
        remove_quietly(clean_path);
        return plain();
    };
    // Both files share this start, which is set only after the device has opened, so the two
    // tracks count from the same instant.
    auto start = std::make_shared<audio_in::TrackStart>();
    auto main = audio_in::create_track_file(track_path, track.label, track.channels, context.pauses, start);
    if (!main) return without_chain(main.error());
    auto main_writer = std::move(main).value();
    auto clean =
            audio_in::create_track_file(clean_path, track.label + " (чистый)", track.channels, context.pauses, start);
    if (!clean) {
        main_writer.reset();  // closed before the plain capture makes it again
        return without_chain(clean.error());
    }
    // The chain takes over both writers here. A caller that gave no report slot gets a fresh one,
    // so the chain has somewhere to leave its report.
    ChainSetup setup{chain->filters,
                     chain->value,
                     track_writer_sink(std::move(main_writer)),
                     track_writer_sink(std::move(clean).value()),
                     track_path,
                     track.report ? track.report : std::make_shared<ReportSlot>(),
                     track.channels,
                     track.clock ? track.clock : &lib::steady_clock()};
    // Serves the computer's sound as well as the microphone.
    auto live = run_mic_chain(std::move(setup));
    if (!live) return without_chain(live.error());
    logs::info("запись экрана: живые фильтры " + track.label + " — " + std::to_string(chain->filters.size()) + " шт.");
    // On failure the capture thread has ended and released the chain, so its finish has run.
    auto sink = track.feed_listener ? system_chain_sink(std::move(live).value(), context.listener)
                                    : mic_chain_sink(std::move(live).value());
    auto capture = audio_in::start_capture(track.source, {audio_in::kTrackRate, track.channels, true, true},
                                           track.device, std::move(sink), context.watch(track.source.kind));
    // No plain capture is tried here: the device itself did not open, so both files are removed
    // and the handle is empty.
    if (!capture) {
        logs::warn("запись экрана: " + track.label + " 48 кГц не открылся: " + capture.error());
        remove_quietly(track_path);
        remove_quietly(clean_path);
        return {};
    }
    start->set_once(capture->opened_at());
    return std::move(capture).value();
}

// Passes no report slot, so the chain's report does not reach the caller. The two channels must
// agree with the count system_chain_sink gives the listener.
audio_in::Capture run_system_chain(const std::optional<LiveFilterChain>& chain,
                                   const audio_in::TrackCaptureContext& context, const fs::path& track_path,
                                   const audio_in::Source& source, lib::Clock& clock) {
    // A program's capture falls back to the output the computer's sound comes from.
    return run_chained_track(chain, context, track_path,
                             {source, 2, kLabel, context.system_device, true, nullptr, &clock});
}

}  // namespace live_filters
