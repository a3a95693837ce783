/*
 * Transcribes audio by cutting it into 30-second windows, encoding them in batches and decoding
 * tokens greedily. transcribe sizes each batch from the memory available at that moment and hands
 * it to decode_window, which runs encode_windows, then greedy_decode, then turns the token lists
 * into text. The decoder runs once on the full prompt and afterwards one token at a time, with its
 * keys and values carried between runs in a PastMap. Row b of a batch belongs to the same window
 * at every stage, which is how texts find their time spans. Errors pass up unchanged and end the
 * transcription.
 */
#include "asr/whisper.h"

#include <algorithm>

#include "asr/chunked.h"
#include "asr/utf8.h"
#include "platform/hardware.h"

namespace whisper_onnx {

using asr::Value;

// Walks the outputs by name, copying the scores and moving the caches out. The caller's Outputs
// gives up its "present." values here, so it should not be read for them afterwards. Outputs with
// other names are ignored.
lib::Result<StepOutput> bind_past(asr::Outputs& outputs, std::size_t batch) {
    StepOutput step;
    bool have_logits = false;
    const std::vector<std::string> names = outputs.names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (name == "logits") {
            const Value& value = outputs.at(i);
            const auto& shape = value.shape();
            if (shape.size() < 2) return lib::fail("logits декодера Whisper: меньше двух измерений");
            // The last two dimensions are positions and vocabulary. The prompt run has several
            // positions per row, and only the last one predicts the next token.
            const std::int64_t t = shape[shape.size() - 2];
            const std::int64_t v = shape[shape.size() - 1];
            if (t <= 0) return lib::fail("logits декодера Whisper без позиций");
            const auto row = static_cast<std::size_t>(t) * static_cast<std::size_t>(v);
            // The row size is tested for zero first, because an empty vocabulary would otherwise
            // divide by zero.
            const std::size_t rows = row == 0 ? 0 : value.count() / row;
            if (v > 0 && rows < batch) return lib::fail("logits декодера Whisper: строк меньше, чем окон");
            step.vocab_size = v;
            step.logits.resize(batch * static_cast<std::size_t>(v));
            const auto vv = static_cast<std::size_t>(v);
            if (auto f32 = value.data<float>()) {
                for (std::size_t b = 0; b < batch; ++b)
                    std::copy_n(f32->begin() + static_cast<std::ptrdiff_t>((b * t + t - 1) * vv), vv,
                                step.logits.begin() + static_cast<std::ptrdiff_t>(b * vv));
            } else {
                // Scores that are not float are read as raw 16-bit halves and widened, so
                // choose_next sees one type. If this type does not fit either, its error is
                // returned.
                auto f16 = value.data<std::uint16_t>();
                if (!f16) return lib::fail(f16.error());
                for (std::size_t b = 0; b < batch; ++b)
                    for (std::size_t k = 0; k < vv; ++k)
                        step.logits[b * vv + k] = asr::float16_to_float((*f16)[(b * t + t - 1) * vv + k]);
            }
            have_logits = true;
        } else if (name.size() >= 8 && name.compare(0, 8, "present.") == 0) {
            auto value = outputs.take(name);
            if (!value) return lib::fail(value.error());
            // Renaming lets the result be fed straight back as decoder input:
            // "present.0.decoder.key" becomes "past_key_values.0.decoder.key".
            step.past.insert_or_assign("past_key_values." + name.substr(8), std::move(*value));
        }
    }
    if (!have_logits) return lib::fail("декодер Whisper не вернул logits");
    return step;
}

// Adds up the tensors in 64-bit integers. For width 1280 and 32 decoder layers, one set of states
// is 7,680,000 bytes, the attention scores are 180,000,000, the cross keys and values 491,520,000
// and the decoder's own 146,800,640, for a total of 865,936,640 bytes.
std::uint64_t window_bytes(std::optional<std::int64_t> width, std::size_t decoder_layers) {
    constexpr std::uint64_t frames = 1500, value = sizeof(float);
    // A zero or negative width counts as undeclared.
    const std::uint64_t d = width && *width > 0 ? static_cast<std::uint64_t>(*width) : 1280;
    const std::uint64_t states = frames * d * value;
    const std::uint64_t features = 128 * 3000 * value;
    const std::uint64_t scores = (d / 64) * frames * frames * value;
    const std::uint64_t feed_forward = 4 * states;
    const std::uint64_t cross = 2 * decoder_layers * states;
    const std::uint64_t own = 2 * decoder_layers * kMaxPositions * d * value;
    return features + 2 * states + scores + feed_forward + cross + own;
}

std::size_t batch_windows(std::optional<std::uint64_t> available_bytes, std::uint64_t window_bytes) {
    if (!available_bytes || window_bytes == 0) return kMaxBatch;
    // Integer division rounds down, then the clamp applies. With 2,000,000,000 bytes available and
    // 865,936,640 per window the batch is 2; with less than one window's worth it is still 1, so
    // transcription goes on.
    return std::clamp<std::uint64_t>(*available_bytes / window_bytes, 1, kMaxBatch);
}

std::vector<std::int64_t> prompt(const WhisperEngine& engine) {
    // Without a language the start token fills its place, which keeps the prompt at kPromptLength
    // tokens. greedy_decode relies on that length for its input shape and its position count.
    return {engine.sot_id, engine.language_id.value_or(engine.sot_id), engine.transcribe_id, engine.notimestamps_id};
}

namespace {

void choose_next(const StepOutput& step, std::vector<std::int64_t>& next) {
    const auto v = static_cast<std::size_t>(std::max<std::int64_t>(step.vocab_size, 0));
    for (std::size_t b = 0; b < next.size(); ++b)
        next[b] = static_cast<std::int64_t>(asr::first_argmax(std::span<const float>(step.logits).subspan(b * v, v)));
}

}  // namespace

// Extends the lists in lockstep, one position per decoder run, until each row has ended or
// kMaxPositions is reached. A returned list starts with the prompt, holds at most 448 tokens and
// never includes the end token that stopped it.
lib::Result<std::vector<std::vector<std::int64_t>>> greedy_decode(const WhisperEngine& engine,
                                                                  const Value& hidden_states, std::size_t batch) {
    const std::vector<std::int64_t> start = prompt(engine);
    std::vector<std::vector<std::int64_t>> lists(batch, start);
    std::vector<bool> ended(batch, false);
    std::vector<std::int64_t> next(batch, 0);
    const auto b64 = static_cast<std::int64_t>(batch);

    std::vector<std::int64_t> prompt_rows;
    prompt_rows.reserve(batch * kPromptLength);
    for (std::size_t b = 0; b < batch; ++b) prompt_rows.insert(prompt_rows.end(), start.begin(), start.end());
    auto ids = Value::int64s(std::move(prompt_rows), {b64, static_cast<std::int64_t>(kPromptLength)});
    if (!ids) return lib::fail(ids.error());
    // The first run has no past, so it uses the separate decoder model and always gets the encoder
    // states.
    auto first = engine.decoder.run({{"input_ids", &*ids}, {"encoder_hidden_states", &hidden_states}});
    if (!first) return lib::fail(first.error());
    auto step = bind_past(*first, batch);
    if (!step) return lib::fail(step.error());
    PastMap past = std::move(step->past);
    choose_next(*step, next);

    std::vector<std::int64_t> input(batch, 0);
    // p counts the prompt as used positions, so at most 444 further tokens are appended per row.
    for (std::size_t p = kPromptLength; p < kMaxPositions; ++p) {
        for (std::size_t b = 0; b < batch; ++b)
            if (next[b] == engine.eot_id) ended[b] = true;
        if (std::all_of(ended.begin(), ended.end(), [](bool e) { return e; })) break;
        for (std::size_t b = 0; b < batch; ++b) {
            if (ended[b]) {
                // A finished row still needs an input, since the batch keeps its shape until the
                // last row ends. It is fed the end token and its list stays as it is.
                input[b] = engine.eot_id;
            } else {
                lists[b].push_back(next[b]);
                input[b] = next[b];
            }
        }
        auto step_ids = Value::view(std::span<const std::int64_t>(input), {b64, 1});
        if (!step_ids) return lib::fail(step_ids.error());
        std::vector<asr::Input> inputs;
        inputs.reserve(past.size() + 2);
        inputs.push_back({"input_ids", &*step_ids});
        if (engine.past_has_encoder_states) inputs.push_back({"encoder_hidden_states", &hidden_states});
        // These entries point into past, so past must not change until the run has returned. The
        // update comes after it for that reason.
        for (const auto& [name, value] : past) inputs.push_back({name, &value});
        auto out = engine.decoder_with_past.run(inputs);
        if (!out) return lib::fail(out.error());
        auto later = bind_past(*out, batch);
        if (!later) return lib::fail(later.error());
        // Only the names that this run returned are replaced. Values that the prompt run produced
        // and later runs do not return stay in place and are fed again at each step.
        for (auto& [name, value] : later->past) past.insert_or_assign(name, std::move(value));
        choose_next(*later, next);
    }
    return lists;
}

namespace {

// The encoder's states for the batch; the features and the encoder's input are
// gone before the decoding starts.
lib::Result<Value> encode_windows(const WhisperEngine& engine, std::span<const std::span<const float>> windows) {
    const std::size_t batch = windows.size();
    std::vector<float> features;
    std::int64_t d1 = 0, d2 = 0;
    // The preprocessor takes one window at a time; the features are joined here into a single
    // batch for the encoder.
    for (std::size_t w = 0; w < batch; ++w) {
        // A short last window is filled with zeros up to 480000 samples, and a longer one would be
        // cut.
        std::vector<float> padded(kWindowSamples, 0.0f);
        std::copy_n(windows[w].begin(), std::min(windows[w].size(), kWindowSamples), padded.begin());
        auto wave = Value::floats(std::move(padded), {1, static_cast<std::int64_t>(kWindowSamples)});
        if (!wave) return lib::fail(wave.error());
        // Declared outside the condition because inputs keeps a pointer to it that must stay valid
        // until the run.
        std::optional<Value> lens;
        std::vector<asr::Input> inputs{{engine.features_input, &*wave}};
        if (engine.lengths_input) {
            auto made = Value::int64s({static_cast<std::int64_t>(kWindowSamples)}, {1});
            if (!made) return lib::fail(made.error());
            lens = std::move(*made);
            inputs.push_back({*engine.lengths_input, &*lens});
        }
        auto out = engine.preprocessor.run(inputs);
        if (!out) return lib::fail(out.error());
        if (out->size() == 0) return lib::fail("препроцессор Whisper не вернул выход");
        const Value& mel = out->at(0);
        auto values = mel.data<float>();
        if (!values) return lib::fail(values.error());
        if (mel.shape().size() < 3) return lib::fail("признаки Whisper: меньше трёх измерений");
        // The first window sets the shape and the reservation for the whole batch.
        if (w == 0) {
            d1 = mel.shape()[1];
            d2 = mel.shape()[2];
            features.reserve(batch * values->size());
        }
        features.insert(features.end(), values->begin(), values->end());
    }
    // Negative dimensions are refused before the casts to unsigned. The total must then match the
    // first window's shape: 2 windows of 80 by 3000 need 480,000 values.
    if (d1 < 0 || d2 < 0 || features.size() != batch * static_cast<std::size_t>(d1) * static_cast<std::size_t>(d2))
        return lib::fail("признаки окон Whisper разной формы");
    auto input = Value::floats(std::move(features), {static_cast<std::int64_t>(batch), d1, d2});
    if (!input) return lib::fail(input.error());
    auto encoded = engine.encoder.run({{"input_features", &*input}});
    if (!encoded) return lib::fail(encoded.error());
    if (encoded->size() == 0) return lib::fail("энкодер не вернул выход");
    return std::move(encoded->at(0));
}

}  // namespace

lib::Result<std::vector<std::string>> decode_window(const WhisperEngine& engine,
                                                    std::span<const std::span<const float>> windows) {
    const std::size_t batch = windows.size();
    if (batch == 0 || batch > kMaxBatch) return lib::fail("в пакете Whisper от 1 до 4 окон");
    auto hidden = encode_windows(engine, windows);
    if (!hidden) return lib::fail(hidden.error());
    auto lists = greedy_decode(engine, *hidden, batch);
    if (!lists) return lib::fail(lists.error());
    std::vector<std::string> texts;
    texts.reserve(batch);
    for (const auto& list : *lists) texts.push_back(tokens_to_text(engine.tokens, engine.byte_decoder, list));
    return texts;
}

lib::Result<std::vector<asr::Word>> transcribe(const WhisperEngine& engine, std::span<const float> samples,
                                               const asr::ProgressFn& progress) {
    const std::size_t n = samples.size();
    struct Window {
        std::size_t start, end;
    };
    std::vector<Window> windows;
    // Windows do not overlap, and the last may be shorter. For 1,000,000 samples they start at 0,
    // 480000 and 960000, the last holding 40000. Empty input makes no windows, so the result is
    // empty and progress is not called.
    for (std::size_t start = 0; start < n; start += kWindowSamples)
        windows.push_back({start, std::min(start + kWindowSamples, n)});

    std::vector<asr::Word> words;
    for (std::size_t first = 0, count = 0; first < windows.size(); first += count) {
        // Memory is asked for again before each batch, so the batch size follows what other
        // programs use meanwhile.
        const std::size_t batch = batch_windows(platform::available_memory_bytes("/proc"), engine.window_bytes);
        count = std::min(batch, windows.size() - first);
        std::vector<std::span<const float>> slices;
        for (std::size_t i = 0; i < count; ++i) {
            const Window& w = windows[first + i];
            slices.push_back(samples.subspan(w.start, w.end - w.start));
        }
        auto texts = decode_window(engine, slices);
        if (!texts) return lib::fail(texts.error());
        for (std::size_t i = 0; i < count; ++i) {
            const Window& w = windows[first + i];
            const auto pieces = asr::split_space((*texts)[i]);
            // A window without words adds nothing, and skipping it also avoids dividing by zero
            // below.
            if (pieces.empty()) continue;
            const float k = static_cast<float>(pieces.size());
            const float s = static_cast<float>(w.start) / 16000.0f;
            const float d = static_cast<float>(w.end - w.start) / 16000.0f;
            for (std::size_t j = 0; j < pieces.size(); ++j) {
                // Window times come from the real length, not the padded one. A last window at 60
                // s with 2.5 s of audio and 5 words gives each word 0.5 s, so the third runs from
                // 61.0 to 61.5 s.
                const float start = static_cast<float>(j) * d / k + s;
                const float end = static_cast<float>(j + 1) * d / k + s;
                words.push_back(asr::Word{pieces[j], start, end});
            }
        }
        const float fraction =
                static_cast<float>(windows[first + count - 1].end) / static_cast<float>(std::max<std::size_t>(n, 1));
        // The callback gets the words gathered so far, not just the new ones. Returning false is
        // the way to stop: it takes effect between batches, and the words are not returned.
        if (!progress(words, fraction)) return lib::fail(asr::kStoppedText);
    }
    return words;
}

lib::Result<std::vector<asr::Word>> WhisperEngine::transcribe_with_progress(std::span<const float> samples,
                                                                            const asr::ProgressFn& progress) {
    return whisper_onnx::transcribe(*this, samples, progress);
}

}  // namespace whisper_onnx
