/*
 * Turns each chunk's samples into per-frame token scores and collapses them greedily into tokens
 * with frame numbers. transcribe_with_progress gives run_chunked a callback that preprocesses the
 * chunk and hands the features to decode_ctc_chunk, which runs the model, limits the frames with
 * ctc_frame_count and passes the scores to ctc_collapse. An error at any of these steps becomes
 * the chunk's result.
 */
#include "asr/ctc.h"

#include <algorithm>

namespace asr {

std::int64_t ctc_frame_count(std::int64_t scored_frames, std::int64_t feature_length, std::int64_t subsampling) {
    if (subsampling <= 0) return 0;
    // Rounds up for positive lengths: with subsampling 4, length 8 gives 7 / 4 + 1 = 2 frames and
    // length 9 gives 8 / 4 + 1 = 3.
    const std::int64_t by_length = (feature_length - 1) / subsampling + 1;
    return std::max<std::int64_t>(0, std::min(scored_frames, by_length));
}

ChunkTokens ctc_collapse(std::span<const float> scores, std::int64_t frames, std::int64_t vocab,
                         std::int64_t blank_id) {
    ChunkTokens out;
    // Starting from the blank lets a token on frame 0 be emitted.
    std::int64_t previous = blank_id;
    const auto width = static_cast<std::size_t>(std::max<std::int64_t>(vocab, 0));
    for (std::int64_t l = 0; l < frames; ++l) {
        const auto best =
                static_cast<std::int64_t>(first_argmax(scores.subspan(static_cast<std::size_t>(l) * width, width)));
        if (best != previous && best != blank_id) {
            out.tokens.push_back(best);
            out.frames.push_back(static_cast<std::uint64_t>(l));
        }
        // Blanks are remembered too, so a blank between equal tokens separates them: 5, 5, blank,
        // 5 gives token 5 at frames 0 and 3.
        previous = best;
    }
    return out;
}

lib::Result<ChunkTokens> decode_ctc_chunk(const CtcEngine& engine, const ChunkFeatures& features) {
    auto length = Value::int64s({features.length}, {1});
    if (!length) return lib::fail(length.error());
    auto out = engine.model.run({{"features", &features.features}, {"feature_lengths", &*length}}, {"log_probs"});
    if (!out) return lib::fail(out.error());
    auto log_probs = out->get("log_probs");
    if (!log_probs) return lib::fail(log_probs.error());
    auto values = (*log_probs)->data<float>();
    if (!values) return lib::fail(values.error());
    const auto& shape = (*log_probs)->shape();
    if (shape.size() < 3) return lib::fail("log_probs CTC-модели: меньше трёх измерений");
    const std::int64_t frames = ctc_frame_count(shape[1], features.length, engine.subsampling);
    const std::int64_t vocab = shape[2];
    // ctc_collapse takes a row of `vocab` values for each frame unchecked, so the size is proved
    // here. Dividing avoids the overflow that frames * vocab could hit.
    if (frames > 0 && vocab > 0 &&
        static_cast<std::uint64_t>(values->size()) / static_cast<std::uint64_t>(vocab) <
                static_cast<std::uint64_t>(frames))
        return lib::fail("log_probs CTC-модели короче, чем кадров × токенов");
    return ctc_collapse(*values, frames, vocab, engine.blank_id);
}

lib::Result<std::vector<Word>> CtcEngine::transcribe_with_progress(std::span<const float> samples,
                                                                   const ProgressFn& progress) {
    return run_chunked(samples, progress, {&tokens, frame_seconds, 0},
                       [this](std::span<const float> chunk) -> lib::Result<ChunkTokens> {
                           auto features = preprocess_chunk(preprocessor, chunk);
                           if (!features) return lib::fail(features.error());
                           return decode_ctc_chunk(*this, *features);
                       });
}

}  // namespace asr
