#pragma once
// The run shared by the CTC, RNNT and token-and-duration kinds: 28-second
// chunks, features from the family's preprocessor, per-chunk decoding, words
// moved onto the time line of the whole input.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "asr/engine.h"
#include "asr/ort.h"
#include "asr/vocab.h"

namespace asr {

inline constexpr std::size_t kChunkSamples = 448000;
// The RNNT kind does not recognise chunks shorter than this.
inline constexpr std::size_t kRnntMinChunk = 400;

// Decoded tokens of one chunk with the encoder frame each was emitted at.
struct ChunkTokens {
    std::vector<std::int64_t> tokens;
    std::vector<std::uint64_t> frames;
};

// Joins tokens into words; a token opening with a space opens a word. Times
// are relative to the chunk.
std::vector<Word> tokens_to_words(const TokenTable& table, std::span<const std::int64_t> tokens,
                                  std::span<const std::uint64_t> frames, float seconds_per_frame);

// Recognises one chunk of samples.
using ChunkFn = std::function<lib::Result<ChunkTokens>(std::span<const float> chunk)>;

struct ChunkedRun {
    const TokenTable* table = nullptr;
    float frame_seconds = 0.0f;
    std::size_t min_chunk = 0;  // shorter chunks are skipped (still reported)
};

lib::Result<std::vector<Word>> run_chunked(std::span<const float> samples, const ProgressFn& progress,
                                           const ChunkedRun& run, const ChunkFn& recognise);

// The chunk's "features" value and its length (first value of "features_lens").
struct ChunkFeatures {
    Value features;
    std::int64_t length = 0;
};

lib::Result<ChunkFeatures> preprocess_chunk(const Session& preprocessor, std::span<const float> chunk);

// Index of the first strictly greatest value, scanning up from minus infinity;
// 0 when nothing beats it (empty, all minus infinity or NaN).
std::size_t first_argmax(std::span<const float> values);

}  // namespace asr
