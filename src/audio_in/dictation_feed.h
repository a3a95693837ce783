#pragma once
// The microphone's sound for dictation: every block, copied, in order, on an
// unbounded channel of its own.
#include <memory>
#include <vector>

#include "audio_in/capture_loop.h"
#include "lib/channel.h"

namespace audio_in {

using DictationChannel = lib::Channel<std::vector<float>>;

// The sink of the dictation capture. Sends fail silently once the receiver
// has closed the channel; the channel is closed when the capture ends, so the
// receiver sees the end after the last queued block.
ChunkSink dictation_feed(std::shared_ptr<DictationChannel> channel);

}  // namespace audio_in
