/*
 * Turns call phrases into voice vectors as they arrive and now and then publishes how many
 * speakers they seem to hold. Each phrase is cropped, converted to frames once and run through
 * both embedders; a phrase that fails is logged and skipped. The live count comes from clustering
 * all voices so far from scratch, and it does not affect the returned vectors.
 */
#include "diar/call_voices.h"

#include <optional>

#include "logs/log.h"

namespace diar {
namespace {

constexpr auto kLiveClusterEvery = std::chrono::seconds(20);
constexpr float kLiveThreshold = 0.3f;

// One vector of a batch of one, or the text of why there is none.
lib::Result<Vector> embed_one(const Embedder& e, const fbank::Frames& frames) {
    auto vectors = embed(e, std::span<const fbank::Frames>(&frames, 1));
    if (!vectors) return lib::fail(vectors.error());
    if (vectors->empty() || vectors->front().empty()) return lib::fail("эмбеддер не вернул вектор");
    return std::move(vectors->front());
}

// Closes the channel on every way out of the function, so a sender is not left feeding a thread
// that has ended.
struct Closer {
    lib::Channel<PhraseAudio>& channel;
    ~Closer() { channel.close(); }
};

}  // namespace

lib::Result<PhraseEmbedder> PhraseEmbedder::open(const std::filesystem::path& speaker3d,
                                                 const std::filesystem::path& wespeaker) {
    auto s3d = open_embedder(speaker3d, false);
    if (!s3d) return lib::fail(s3d.error());
    auto wsp = open_embedder(wespeaker, false);
    if (!wsp) return lib::fail(wsp.error());
    PhraseEmbedder opened;
    opened.speaker3d_ = std::move(s3d).value();
    opened.wespeaker_ = std::move(wsp).value();
    return opened;
}

// Reuses crop_ between calls, so one object must not serve two threads at once. Both vectors are
// needed: if either embedder fails, the phrase has no voice.
lib::Result<PhraseVoice> PhraseEmbedder::embed(const PhraseAudio& phrase) {
    fit_embedding_crop(crop_, phrase.samples);
    const fbank::Frames frames = fbank::compute(fbank_, crop_);
    auto cl = embed_one(wespeaker_, frames);
    if (!cl) return lib::fail(cl.error());
    auto xv = embed_one(speaker3d_, frames);
    if (!xv) return lib::fail(xv.error());
    return PhraseVoice{std::move(cl).value(), std::move(xv).value(), phrase.index};
}

std::vector<PhraseVoice> embed_call_phrases(lib::Channel<PhraseAudio>& phrases, const std::filesystem::path& speaker3d,
                                            const std::filesystem::path& wespeaker,
                                            std::atomic<std::uint32_t>& voice_count, const Clock& now) {
    Closer closer{phrases};
    std::vector<PhraseVoice> result;
    // Grows in step with `result`, and only on success, so equal positions mean the same phrase.
    // After a skipped phrase the position no longer equals the phrase's own index.
    std::vector<ClusterPhrase> timing;  // start, end and side beside each result entry
    std::optional<PhraseEmbedder> models;
    std::size_t clustered_entries = 0;
    // The first count therefore waits 20 s from the start of the thread, not from the first
    // phrase.
    auto clustered_at = now();

    while (auto message = phrases.recv()) {
        if (!models) {
            auto opened = PhraseEmbedder::open(speaker3d, wespeaker);
            if (!opened) {
                logs::warn("созвон: голоса считать нечем (" + opened.error() + ") — оставляем «Вы / Собеседник»");
                return result;
            }
            models.emplace(std::move(opened).value());
        }

        if (auto voice = models->embed(*message)) {
            timing.push_back({{}, {}, message->start, message->end, message->is_me});
            result.push_back(std::move(voice).value());
        } else {
            logs::warn("созвон: голос фразы не посчитан: " + voice.error());
        }

        const auto t = now();
        // Checked only after a phrase arrives. With 5 voices at the last count, the next needs 7
        // and 20 s gone by; voices that come after the last count are returned but not reflected
        // in voice_count.
        if (result.size() >= clustered_entries + 2 && t - clustered_at >= kLiveClusterEvery) {
            clustered_at = t;
            std::vector<ClusterPhrase> all;
            all.reserve(result.size());
            for (std::size_t i = 0; i < result.size(); ++i)
                all.push_back({result[i].cl, result[i].xv, timing[i].start, timing[i].end, timing[i].is_me});
            const auto speakers = cluster(all, std::nullopt, kLiveThreshold);
            voice_count.store(static_cast<std::uint32_t>(speakers.centroids.size()));
            clustered_entries = result.size();
        }
    }
    return result;
}

}  // namespace diar
