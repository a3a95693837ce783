#pragma once
// Stretches of speech into voice vectors: a stretch is fitted to exactly five
// seconds, turned into filter-bank frames, and run through a speaker embedder,
// which gives one unit-length vector per stretch.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "asr/ort.h"
#include "diar/cluster.h"
#include "fbank/fbank.h"
#include "lib/result.h"

namespace diar {

inline constexpr std::size_t kCropSamples = 80000;  // 5 s at 16 kHz

// The buffer receives exactly kCropSamples samples: the middle ones of a long
// stretch, a short one repeated from its start, zeros for an empty one.
void fit_embedding_crop(std::vector<float>& buffer, std::span<const float> samples);

// An embedder session with the name of its first input, taken when opened.
struct Embedder {
    asr::Session session;
    std::string input_name;
};

// Opens an embedder with the shared session builder (GPU first when asked)
// and reads the name of its first input.
lib::Result<Embedder> open_embedder(const std::filesystem::path& file, bool use_gpu);

// One vector per feature matrix, in order. The matrices are packed into one
// zero-padded [B, T, 80] tensor (T the longest); the model's first output
// [B, D] gives the vectors, each divided by (its norm + 1e-9). An empty batch
// runs nothing. Runtime failures come back with the runtime's text.
lib::Result<std::vector<Vector>> embed(const asr::Session& session, const std::string& input_name,
                                       std::span<const fbank::Frames> matrices);
inline lib::Result<std::vector<Vector>> embed(const Embedder& embedder, std::span<const fbank::Frames> matrices) {
    return embed(embedder.session, embedder.input_name, matrices);
}

}  // namespace diar
