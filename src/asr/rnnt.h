#pragma once
// GigaAM v4: an RNN transducer split into encoder, prediction network and a
// joint that already picks the best label, shown eight frames at a time.
#include <array>
#include <cstdint>
#include <span>

#include "asr/chunked.h"
#include "asr/engine.h"
#include "asr/ort.h"
#include "asr/vocab.h"

namespace asr {

class RnntEngine : public Engine {
public:
    Session preprocessor;
    Session encoder;
    Session decoder;
    Session joint;
    TokenTable tokens;
    std::int64_t blank_id = 0;
    std::int64_t state_size = 1;
    float frame_seconds = 0.04f;

    lib::Result<std::vector<Word>> transcribe_with_progress(std::span<const float> samples,
                                                            const ProgressFn& progress) override;
};

inline constexpr std::int64_t kRnntJointRows = 8;
inline constexpr int kRnntMaxSymbols = 10;

// Greedy decoding over `frames` of the `scored_frames` encoder frames. The
// networks are used through
//   lib::Status step(std::int64_t token)                 prediction network, new state
//   lib::Result<std::span<const std::int64_t>> labels(const std::array<std::int64_t, 8>& rows)
// where rows are the encoder frames shown to the joint.
template <class Nets>
lib::Result<ChunkTokens> rnnt_greedy(std::int64_t frames, std::int64_t scored_frames, std::int64_t blank_id,
                                     Nets& nets) {
    ChunkTokens out;
    if (auto first = nets.step(blank_id); !first) return lib::fail(first.error());
    std::int64_t pos = 0;
    int n = 0;
    while (pos < frames) {
        const std::int64_t len = std::min<std::int64_t>(kRnntJointRows, frames - pos);
        std::array<std::int64_t, kRnntJointRows> rows{};
        for (std::int64_t j = 0; j < kRnntJointRows; ++j)
            rows[static_cast<std::size_t>(j)] = std::min(pos + j, scored_frames - 1);
        auto labels = nets.labels(rows);
        if (!labels) return lib::fail(labels.error());
        if (static_cast<std::int64_t>(labels->size()) < len) return lib::fail("joint вернул меньше меток, чем кадров");
        std::int64_t k = 0;
        while (k < len && (*labels)[static_cast<std::size_t>(k)] == blank_id) ++k;
        if (k == len) {
            pos += len;
            n = 0;
            continue;
        }
        const std::int64_t label = (*labels)[static_cast<std::size_t>(k)];
        const std::int64_t f = pos + k;
        out.tokens.push_back(label);
        out.frames.push_back(static_cast<std::uint64_t>(f));
        n = k == 0 ? n + 1 : 1;
        if (auto next = nets.step(label); !next) return lib::fail(next.error());
        if (n >= kRnntMaxSymbols) {
            pos = f + 1;
            n = 0;
        } else {
            pos = f;
        }
    }
    return out;
}

lib::Result<ChunkTokens> decode_rnnt_chunk(const RnntEngine& engine, const ChunkFeatures& features);

}  // namespace asr
