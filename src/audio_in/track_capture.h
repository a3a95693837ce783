#pragma once
// The 48 kHz work tracks of a recording with video: a capture thread that
// writes one track file and, when asked, hands the recording's listener the
// same sound as 16 kHz mono blocks.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio_in/capture.h"
#include "audio_in/track_file.h"

namespace audio_in {

// What the recording shares with its track captures.
struct TrackCaptureContext {
    std::shared_ptr<PauseList> pauses;
    std::shared_ptr<BlockListener> listener;
    std::optional<std::string> mic_device;
    std::optional<std::string> system_device;
    // The watch of one capture of this kind of source, when the recording keeps one.
    std::function<DeviceWatch(SourceKind)> watch_for = {};
    DeviceWatch watch(SourceKind kind) const { return watch_for ? watch_for(kind) : DeviceWatch{}; }
};

// Passes on each 16 kHz mono block that the 48 kHz blocks of `channels`
// complete, under the listener's lock; without a callable they are dropped.
ChunkSink listener_feed(std::shared_ptr<BlockListener> listener, std::uint16_t channels);

// Writes every block to the track and, with a listener, feeds it as above.
ChunkSink track_sink(std::unique_ptr<TrackWriter> writer, std::shared_ptr<BlockListener> listener);

// Creates the track file and starts its capture (48 kHz, `channels`, paced
// to the clock). Logs its failures and returns an empty handle for them; the
// track file is then deleted.
Capture spawn_capture_48k(const TrackCaptureContext& context, const Source& source, std::uint16_t channels,
                          const std::filesystem::path& track_path, const std::string& label, bool feed_listener);

}  // namespace audio_in
