#pragma once
// Voices of a call's phrases, computed while the call is recorded: the body of
// the thread "vl-call-voices". It embeds every phrase the recording engine
// sends, keeps a live count of the distinct voices heard so far, and hands
// back all phrase vectors when the engine closes the channel.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "diar/call_cluster.h"
#include "diar/embed.h"
#include "fbank/fbank.h"
#include "lib/channel.h"
#include "lib/result.h"

namespace diar {

// One recognised phrase of a call.
struct PhraseAudio {
    std::vector<float> samples;  // 16 kHz mono, at most 80000 (the sender cuts)
    std::uint64_t index = 0;     // position in the call's phrase list
    float start = 0.0f;          // seconds from the start of the recording
    float end = 0.0f;
    bool is_me = false;  // from the microphone
};

// The two embedders of a call's phrases, opened on the CPU.
class PhraseEmbedder {
public:
    static lib::Result<PhraseEmbedder> open(const std::filesystem::path& speaker3d,
                                            const std::filesystem::path& wespeaker);
    // The phrase's two vectors, or the text of why there are none.
    lib::Result<PhraseVoice> embed(const PhraseAudio& phrase);

private:
    PhraseEmbedder() = default;
    Embedder wespeaker_;
    Embedder speaker3d_;
    fbank::FbankComputer fbank_;
    std::vector<float> crop_ = std::vector<float>(kCropSamples);
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Waits for phrases until the channel is closed and drained and returns the
// voices of those that could be embedded, in processing order. The models are
// opened on the CPU when the first phrase arrives; when that fails the thread
// ends at once with no voices. At most every 20 s, after at least two new
// voices, the phrases so far are clustered and the number of speakers stored
// in voice_count. The channel is closed on return, so later sends fail at once.
std::vector<PhraseVoice> embed_call_phrases(lib::Channel<PhraseAudio>& phrases, const std::filesystem::path& speaker3d,
                                            const std::filesystem::path& wespeaker,
                                            std::atomic<std::uint32_t>& voice_count,
                                            const Clock& now = std::chrono::steady_clock::now);

}  // namespace diar
