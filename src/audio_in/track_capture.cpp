/*
 * Connects a capture to a track file and, on request, to a live listener. The file is created
 * first because the sink that owns its writer must exist before the capture starts. The writer and
 * spawn_capture_48k share a TrackStart, which is filled in once the capture reports when it
 * opened.
 */
#include "audio_in/track_capture.h"

#include <system_error>

#include "audio_in/messages.h"
#include "logs/log.h"

namespace audio_in {

ChunkSink listener_feed(std::shared_ptr<BlockListener> listener, std::uint16_t channels) {
    // Held by shared pointer so that copies of the sink continue one conversion state instead of
    // each starting its own.
    auto live = std::make_shared<LiveBlocks>();
    live->frame_size = channels;
    live->pending.reserve(1024);
    return [live, listener](std::span<const float> block) {
        std::vector<std::vector<float>> blocks;
        push_track_samples(blocks, *live, block);
        // A block needs 512 × 3 = 1536 frames, 32 ms of sound, so many calls complete none and
        // return without touching the listener's lock.
        if (blocks.empty()) return;
        std::lock_guard lock(listener->lock);
        if (!listener->on_block) return;
        for (auto& b : blocks) listener->on_block(std::move(b));
    };
}

ChunkSink track_sink(std::unique_ptr<TrackWriter> writer, std::shared_ptr<BlockListener> listener) {
    auto track = std::shared_ptr<TrackWriter>(std::move(writer));
    auto feed = listener ? listener_feed(std::move(listener), track->channels()) : ChunkSink();
    return [track, feed](std::span<const float> block) {
        // The listener is fed even after the track has failed, because write() then returns
        // without an error.
        track->write(block);
        if (feed) feed(block);
    };
}

Capture spawn_capture_48k(const TrackCaptureContext& context, const Source& source, std::uint16_t channels,
                          const std::filesystem::path& track_path, const std::string& label, bool feed_listener) {
    // Still unset when the first samples may arrive; until it is set the writer keeps everything,
    // pauses included.
    auto start = std::make_shared<TrackStart>();
    auto writer = create_track_file(track_path, label, channels, context.pauses, start);
    if (!writer) {
        logs::warn(fill("запись экрана: {}", {writer.error()}));
        return {};
    }
    // A program's capture falls back to the output the computer's sound comes from.
    const auto device = source.kind == SourceKind::Mic ? context.mic_device : context.system_device;
    auto capture = start_capture(source, {kTrackRate, channels, true, true}, device,
                                 track_sink(std::move(writer).value(), feed_listener ? context.listener : nullptr),
                                 context.watch(source.kind));
    if (!capture) {
        logs::warn(fill("запись экрана: {} 48 кГц не открылся: {}", {label, capture.error()}));
        // The file already exists by now, so a capture that did not start must not leave it
        // behind; an error in removing it is ignored.
        std::error_code ignored;
        std::filesystem::remove(track_path, ignored);
        return {};
    }
    start->set_once(capture->opened_at());
    return std::move(capture).value();
}

}  // namespace audio_in
