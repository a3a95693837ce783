#include "audio_in/dictation_feed.h"

namespace audio_in {
namespace {

// The capture's only sending end: closing on release ends the stream.
struct Sender {
    explicit Sender(std::shared_ptr<DictationChannel> c) : channel(std::move(c)) {}
    Sender(const Sender&) = delete;
    ~Sender() { channel->close(); }
    std::shared_ptr<DictationChannel> channel;
};

}  // namespace

ChunkSink dictation_feed(std::shared_ptr<DictationChannel> channel) {
    auto sender = std::make_shared<Sender>(std::move(channel));
    return [sender](std::span<const float> block) {
        (void)sender->channel->send(std::vector<float>(block.begin(), block.end()));
    };
}

}  // namespace audio_in
