#pragma once
// GigaAM v3: a CTC head over 28-second chunks, collapsed greedily.
#include <cstdint>
#include <span>

#include "asr/chunked.h"
#include "asr/engine.h"
#include "asr/ort.h"
#include "asr/vocab.h"

namespace asr {

class CtcEngine : public Engine {
public:
    Session preprocessor;
    Session model;
    TokenTable tokens;
    std::int64_t blank_id = 0;
    std::int64_t subsampling = 4;
    float frame_seconds = 0.04f;

    lib::Result<std::vector<Word>> transcribe_with_progress(std::span<const float> samples,
                                                            const ProgressFn& progress) override;
};

// Output frames decoded: min(frames in the scores, (L - 1) / subsampling + 1),
// truncating toward zero; never negative.
std::int64_t ctc_frame_count(std::int64_t scored_frames, std::int64_t feature_length, std::int64_t subsampling);

// Best token per frame, repeats and blanks dropped. `scores` holds at least
// frames * vocab values, frame by frame.
ChunkTokens ctc_collapse(std::span<const float> scores, std::int64_t frames, std::int64_t vocab, std::int64_t blank_id);

lib::Result<ChunkTokens> decode_ctc_chunk(const CtcEngine& engine, const ChunkFeatures& features);

}  // namespace asr
