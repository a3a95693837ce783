/*
 * Recognises long audio piece by piece and joins the results into one list of words. run_chunked
 * cuts the samples, passes a long enough piece to the recognise callback, has tokens_to_words
 * build words from the tokens and shifts their times to the whole recording. preprocess_chunk and
 * first_argmax are steps a recogniser can use: samples to features, and scores to the best index.
 * Errors travel as lib::Result, and the first one ends the run.
 */
#include "asr/chunked.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "asr/utf8.h"

namespace asr {

// The strict comparison keeps the first of equal maxima: {1, 3, 3} gives 1. Empty input gives 0
// too, so the caller has to rule it out before using the index.
std::size_t first_argmax(std::span<const float> values) {
    float best = -std::numeric_limits<float>::infinity();
    std::size_t index = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] > best) {
            best = values[i];
            index = i;
        }
    }
    return index;
}

// A leading space starts a new word. With 0.5 seconds per frame, " he", "llo" and " you" at frames
// 2, 3 and 5 become "hello" from 1.0 to 2.0 and "you" from 2.5 to 3.0.
std::vector<Word> tokens_to_words(const TokenTable& table, std::span<const std::int64_t> tokens,
                                  std::span<const std::uint64_t> frames, float seconds_per_frame) {
    std::vector<Word> words;
    const std::size_t k = std::min(tokens.size(), frames.size());
    if (table.empty()) return words;
    for (std::size_t i = 0; i < k; ++i) {
        const auto it = table.find(tokens[i]);
        // A skipped token does not close the word, so a following piece without a space still
        // joins it.
        if (it == table.end() || it->second == "<unk>") continue;
        const std::string& text = it->second;
        const float t0 = static_cast<float>(frames[i]) * seconds_per_frame;
        const float t1 = seconds_per_frame + t0;
        // An empty piece extends the time but adds no text.
        if (text.empty()) {
            if (words.empty())
                words.push_back(Word{"", t0, t1});
            else
                words.back().end = std::fmax(words.back().end, t1);
        } else if (text[0] == ' ' || words.empty()) {
            words.push_back(Word{trim_start_space(text), t0, t1});
        } else {
            words.back().text += text;
            words.back().end = std::fmax(words.back().end, t1);
        }
    }
    return words;
}

lib::Result<std::vector<Word>> run_chunked(std::span<const float> samples, const ProgressFn& progress,
                                           const ChunkedRun& run, const ChunkFn& recognise) {
    std::vector<Word> words;
    const std::size_t n = samples.size();
    std::size_t s = 0;
    while (s < n) {
        const std::size_t e = std::min(n, s + kChunkSamples);
        const std::size_t m = e - s;
        // Token times count from the start of the piece; at 16000 samples a second, a piece
        // starting at sample 32000 is shifted by 2 seconds.
        const float offset = static_cast<float>(s) / 16000.0f;
        // A shorter piece is not recognised but still counts as progress, so the last report is
        // 1.0.
        if (m >= run.min_chunk) {
            auto decoded = recognise(samples.subspan(s, m));
            if (!decoded) return lib::fail(decoded.error());
            auto chunk_words = tokens_to_words(*run.table, decoded->tokens, decoded->frames, run.frame_seconds);
            for (auto& w : chunk_words) {
                w.start += offset;
                w.end += offset;
                words.push_back(std::move(w));
            }
        }
        const float fraction = static_cast<float>(e) / static_cast<float>(n);
        // progress gets the words gathered so far; when it returns false, the run ends with
        // kStoppedText instead of a partial list.
        if (!progress(words, fraction)) return lib::fail(kStoppedText);
        s = e;
    }
    return words;
}

lib::Result<ChunkFeatures> preprocess_chunk(const Session& preprocessor, std::span<const float> chunk) {
    // The samples are only read during the run, so the tensor views them in place.
    auto waveforms = Value::view(chunk, {1, static_cast<std::int64_t>(chunk.size())});
    if (!waveforms) return lib::fail(waveforms.error());
    auto lens = Value::int64s({static_cast<std::int64_t>(chunk.size())}, {1});
    if (!lens) return lib::fail(lens.error());
    auto out =
            preprocessor.run({{"waveforms", &*waveforms}, {"waveforms_lens", &*lens}}, {"features", "features_lens"});
    if (!out) return lib::fail(out.error());
    auto lengths = out->get("features_lens");
    if (!lengths) return lib::fail(lengths.error());
    auto length_values = (*lengths)->data<std::int64_t>();
    if (!length_values) return lib::fail(length_values.error());
    if (length_values->empty())
        return lib::fail("препроцессор " + preprocessor.file().filename().string() + " вернул пустой features_lens");
    const std::int64_t length = (*length_values)[0];
    // Moves the tensor out of the outputs, so that the returned ChunkFeatures can own it after out
    // is destroyed.
    auto features = out->take("features");
    if (!features) return lib::fail(features.error());
    if (features->element() != ElementType::Float)
        return lib::fail("препроцессор " + preprocessor.file().filename().string() + ": features не float32");
    return ChunkFeatures{std::move(*features), length};
}

}  // namespace asr
