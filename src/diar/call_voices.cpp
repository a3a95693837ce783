#include "diar/call_voices.h"

#include <optional>

#include "diar/embed.h"
#include "fbank/fbank.h"
#include "logs/log.h"

namespace diar {
namespace {

constexpr auto kLiveClusterEvery = std::chrono::seconds(20);
constexpr float kLiveThreshold = 0.3f;

struct Embedders {
    Embedder wespeaker;
    Embedder speaker3d;
    fbank::FbankComputer fbank;
    std::vector<float> crop = std::vector<float>(kCropSamples);
};

// One vector of a batch of one, or the text of why there is none.
lib::Result<Vector> embed_one(const Embedder& e, const fbank::Frames& frames) {
    auto vectors = embed(e, std::span<const fbank::Frames>(&frames, 1));
    if (!vectors) return lib::fail(vectors.error());
    if (vectors->empty() || vectors->front().empty()) return lib::fail("эмбеддер не вернул вектор");
    return std::move(vectors->front());
}

struct Closer {
    lib::Channel<PhraseAudio>& channel;
    ~Closer() { channel.close(); }
};

}  // namespace

std::vector<PhraseVoice> embed_call_phrases(lib::Channel<PhraseAudio>& phrases, const std::filesystem::path& speaker3d,
                                            const std::filesystem::path& wespeaker,
                                            std::atomic<std::uint32_t>& voice_count, const Clock& now) {
    Closer closer{phrases};
    std::vector<PhraseVoice> result;
    std::vector<ClusterPhrase> timing;  // start, end and side beside each result entry
    std::optional<Embedders> models;
    std::size_t clustered_entries = 0;
    auto clustered_at = now();

    while (auto message = phrases.recv()) {
        if (!models) {
            auto s3d = open_embedder(speaker3d, false);
            auto wsp = s3d ? open_embedder(wespeaker, false) : lib::Result<Embedder>(lib::fail(std::string()));
            if (!s3d || !wsp) {
                logs::warn("созвон: голоса считать нечем (" + (s3d ? wsp.error() : s3d.error()) +
                           ") — оставляем «Вы / Собеседник»");
                return result;
            }
            models.emplace();
            models->speaker3d = std::move(s3d).value();
            models->wespeaker = std::move(wsp).value();
        }

        fit_embedding_crop(models->crop, message->samples);
        const fbank::Frames frames = fbank::compute(models->fbank, models->crop);
        auto cl = embed_one(models->wespeaker, frames);
        auto xv = cl ? embed_one(models->speaker3d, frames) : lib::Result<Vector>(lib::fail(std::string()));
        if (cl && xv) {
            timing.push_back({{}, {}, message->start, message->end, message->is_me});
            result.push_back({std::move(cl).value(), std::move(xv).value(), message->index});
        } else {
            logs::warn("созвон: голос фразы не посчитан: " + (cl ? xv.error() : cl.error()));
        }

        const auto t = now();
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
