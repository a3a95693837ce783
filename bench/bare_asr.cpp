/*
 * Runs speech models greedily with as little code as possible around the runtime and counts the
 * tokens they choose; no text is built. A recogniser opens its sessions in its constructor, and
 * run() then cuts the samples into windows, computes features, encodes them and decodes the
 * result, with nothing carried from one window to the next. The sessions share one environment,
 * and input tensors borrow the caller's buffers. The macro leaves the C++ wrappers without an API
 * table at start-up, so init() has to come before any recogniser is made.
 */
#define ORT_API_MANUAL_INIT
#include <onnxruntime_cxx_api.h>
#undef ORT_API_MANUAL_INIT

#include "bare_asr.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "asr/ort.h"
#include "asr/ort_runtime.h"
#include "asr/whisper.h"
#include "platform/hardware.h"

namespace bare {
namespace {

// Window length in samples for all families but Whisper; 28 s at the bench's 16000 samples a
// second. Windows do not overlap and the last is passed short, not padded: 1000000 samples go in
// as 448000, 448000 and 104000.
constexpr std::size_t kChunk = 448000;

// Built on first use, which falls after init(). At namespace scope it would be constructed before
// main, when the wrappers have no API table to call.
Ort::Env& env() {
    static Ort::Env instance(ORT_LOGGING_LEVEL_WARNING, "bare");
    return instance;
}

// The thread count is read here, once, so a session keeps the number that was in force when its
// recogniser was made.
Ort::Session open(const std::filesystem::path& file, asr::SessionRole role) {
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(ORT_ENABLE_LAYOUT);
    options.SetExecutionMode(ORT_SEQUENTIAL);
    options.SetIntraOpNumThreads(asr::session_threads(role));
    return Ort::Session(env(), file.c_str(), options);
}

const Ort::MemoryInfo& cpu() {
    static const Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    return info;
}

// Wraps the buffer without copying it: data must stay alive and in place until the Run that reads
// it returns. count is in elements and must cover the product of the shape; the shape itself is
// copied.
template <class T>
Ort::Value tensor(T* data, std::size_t count, std::vector<std::int64_t> shape) {
    return Ort::Value::CreateTensor<T>(cpu(), data, count, shape.data(), shape.size());
}

// Index relative to values; the lowest one wins a tie.
std::size_t argmax(const float* values, std::size_t count) {
    return static_cast<std::size_t>(std::max_element(values, values + count) - values);
}

// Features of one chunk: the preprocessor's outputs (features, features_lens).
std::vector<Ort::Value> features(Ort::Session& preprocessor, std::span<const float> chunk) {
    // Its address goes into the second tensor, so it has to be a named local that outlives Run.
    std::int64_t length = static_cast<std::int64_t>(chunk.size());
    // The cast only satisfies CreateTensor's signature; the samples serve as an input and are not
    // written.
    std::array inputs{tensor(const_cast<float*>(chunk.data()), chunk.size(), {1, length}), tensor(&length, 1, {1})};
    const char* in[] = {"waveforms", "waveforms_lens"};
    const char* out[] = {"features", "features_lens"};
    // Output order matters: callers pass these two values on as the first two inputs of their
    // model.
    return preprocessor.Run(Ort::RunOptions{nullptr}, in, inputs.data(), 2, out, 2);
}

// Greedy CTC: the best class of each frame, with repeats merged and blanks dropped. The last class
// is the blank.
class Ctc : public Recogniser {
public:
    Ctc(const std::filesystem::path& preprocessor, const std::filesystem::path& model)
        : pre_(open(preprocessor, asr::SessionRole::Frames)), model_(open(model, asr::SessionRole::Frames)) {}

    std::size_t run(std::span<const float> samples) override {
        std::size_t tokens = 0;
        for (std::size_t at = 0; at < samples.size(); at += kChunk) {
            auto feats = features(pre_, samples.subspan(at, std::min(kChunk, samples.size() - at)));
            const char* in[] = {"features", "feature_lengths"};
            const char* out[] = {"log_probs"};
            auto scores = model_.Run(Ort::RunOptions{nullptr}, in, feats.data(), 2, out, 1);
            const auto shape = scores[0].GetTensorTypeAndShapeInfo().GetShape();
            const float* values = scores[0].GetTensorData<float>();
            const auto vocab = static_cast<std::size_t>(shape[2]);
            // Starting from the blank lets the first frame's token count. It is reset per window,
            // so a token held across a window boundary counts in both.
            std::size_t previous = vocab - 1;
            for (std::int64_t t = 0; t < shape[1]; ++t) {
                const std::size_t best = argmax(values + t * vocab, vocab);
                // Counts a token only where the best class changes to a non-blank. Frames a a
                // blank a b give 3: the second a is a repeat, while the blank between makes the
                // third a new one.
                tokens += best != previous && best != vocab - 1;
                previous = best;
            }
        }
        return tokens;
    }

private:
    Ort::Session pre_, model_;
};

// Greedy transducer with separate decoder and joint. The decoder runs only after a token, and the
// joint scores eight frames against one prediction, which holds because blanks leave the
// prediction unchanged.
class Rnnt : public Recogniser {
public:
    Rnnt(const std::filesystem::path& preprocessor, const std::filesystem::path& encoder,
         const std::filesystem::path& decoder, const std::filesystem::path& joint)
        : pre_(open(preprocessor, asr::SessionRole::Frames)),
          encoder_(open(encoder, asr::SessionRole::Frames)),
          decoder_(open(decoder, asr::SessionRole::Step)),
          joint_(open(joint, asr::SessionRole::Step)) {
        // The width of h and c comes from the last dimension of the decoder's second input, so the
        // zero states fit the model.
        state_ = static_cast<std::size_t>(decoder_.GetInputTypeInfo(1).GetTensorTypeAndShapeInfo().GetShape()[2]);
    }

    std::size_t run(std::span<const float> samples) override {
        std::size_t tokens = 0;
        for (std::size_t at = 0; at < samples.size(); at += kChunk) {
            auto feats = features(pre_, samples.subspan(at, std::min(kChunk, samples.size() - at)));
            const char* in[] = {"features", "feature_lengths"};
            const char* out[] = {"enc", "enc_lengths"};
            auto encoded = encoder_.Run(Ort::RunOptions{nullptr}, in, feats.data(), 2, out, 2);
            const auto shape = encoded[0].GetTensorTypeAndShapeInfo().GetShape();
            // Only frames within both the tensor and the reported length are decoded; the tensor's
            // full count goes along as the bound for reading rows.
            const std::int64_t frames = std::min(shape[1], encoded[1].GetTensorData<std::int64_t>()[0]);
            tokens += decode(encoded[0].GetTensorData<float>(), frames, shape[1], static_cast<std::size_t>(shape[2]));
        }
        return tokens;
    }

private:
    std::size_t decode(const float* enc, std::int64_t frames, std::int64_t scored, std::size_t dim) {
        const std::int64_t blank = 1024;  // the benchmark model's: last of 1025
        std::vector<float> h(state_, 0.0f), c(state_, 0.0f), pred(dim), rows(8 * dim);
        std::int64_t token = blank;
        // Feeds token, h and c, then overwrites pred, h and c with the outputs. The caller must
        // set token first, since it is captured by reference.
        const auto step = [&] {
            std::array inputs{tensor(&token, 1, {1, 1}), tensor(h.data(), h.size(), {1, 1, std::int64_t(state_)}),
                              tensor(c.data(), c.size(), {1, 1, std::int64_t(state_)})};
            const char* in[] = {"x", "h", "c"};
            const char* out[] = {"pred", "ho", "co"};
            auto next = decoder_.Run(Ort::RunOptions{nullptr}, in, inputs.data(), 3, out, 3);
            std::copy_n(next[0].GetTensorData<float>(), dim, pred.begin());
            std::copy_n(next[1].GetTensorData<float>(), state_, h.begin());
            std::copy_n(next[2].GetTensorData<float>(), state_, c.begin());
        };
        // Primes pred with the blank as start symbol and zero states; the first joint run needs a
        // prediction before any token exists.
        step();
        std::size_t tokens = 0;
        std::int64_t pos = 0;
        int n = 0;
        while (pos < frames) {
            const std::int64_t len = std::min<std::int64_t>(8, frames - pos);
            // The joint is given eight rows each time. Past the end the last encoder row is
            // repeated: with 10 rows and pos 8, rows 8 and 9 are followed by six copies of row 9.
            for (std::int64_t j = 0; j < 8; ++j)
                std::copy_n(enc + std::min(pos + j, scored - 1) * std::int64_t(dim), dim,
                            rows.begin() + j * std::int64_t(dim));
            std::array inputs{tensor(rows.data(), rows.size(), {8, std::int64_t(dim)}),
                              tensor(pred.data(), pred.size(), {1, std::int64_t(dim)})};
            const char* in[] = {"enc", "pred"};
            const char* out[] = {"labels"};
            auto labels = joint_.Run(Ort::RunOptions{nullptr}, in, inputs.data(), 2, out, 1);
            const std::int64_t* values = labels[0].GetTensorData<std::int64_t>();
            // Looks for the first non-blank among the len real frames; labels of the padding rows
            // are ignored.
            std::int64_t k = 0;
            while (k < len && values[k] == blank) ++k;
            // All blank: the prediction still stands, so the whole block is passed without a
            // decoder run.
            if (k == len) {
                pos += len;
                n = 0;
                continue;
            }
            token = values[k];
            ++tokens;
            // n counts tokens in a row on one frame. k == 0 means the block began on the frame of
            // the previous token; a later frame starts again at 1.
            n = k == 0 ? n + 1 : 1;
            // Labels after k were scored with the old prediction and are dropped; the next block
            // is scored again from the token's frame.
            step();
            // Stays on the token's frame, as it may hold more tokens, but leaves it after the
            // tenth so the loop ends. From pos 16 with k = 3, pos becomes 19; a tenth token there
            // moves it to 20.
            pos = n >= 10 ? pos + k + 1 : pos + k;
            if (n >= 10) n = 0;
        }
        return tokens;
    }

    Ort::Session pre_, encoder_, decoder_, joint_;
    std::size_t state_ = 0;
};

// Greedy TDT over a joined decoder and joint, one frame a run: each run gives a token and the
// number of frames to move on.
class Tdt : public Recogniser {
public:
    Tdt(const std::filesystem::path& preprocessor, const std::filesystem::path& encoder,
        const std::filesystem::path& decoder_joint)
        : pre_(open(preprocessor, asr::SessionRole::Frames)),
          encoder_(open(encoder, asr::SessionRole::Frames)),
          joint_(open(decoder_joint, asr::SessionRole::Step)) {
        // The fourth input is a state tensor shaped layers, batch, hidden; both states are made to
        // this size.
        const auto shape = joint_.GetInputTypeInfo(3).GetTensorTypeAndShapeInfo().GetShape();
        layers_ = shape[0];
        hidden_ = shape[2];
        // The last five outputs score durations, the rest tokens, blank included. With 105 outputs
        // vocab_ is 100 and the blank is 99.
        vocab_ = static_cast<std::size_t>(joint_.GetOutputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape()[3]) - 5;
    }

    std::size_t run(std::span<const float> samples) override {
        std::size_t tokens = 0;
        for (std::size_t at = 0; at < samples.size(); at += kChunk) {
            auto feats = features(pre_, samples.subspan(at, std::min(kChunk, samples.size() - at)));
            const char* in[] = {"audio_signal", "length"};
            const char* out[] = {"outputs", "encoded_lengths"};
            auto encoded = encoder_.Run(Ort::RunOptions{nullptr}, in, feats.data(), 2, out, 2);
            const auto shape = encoded[0].GetTensorTypeAndShapeInfo().GetShape();
            // Time is the last dimension here, unlike the Rnnt encoder's output, where it is the
            // second.
            const std::int64_t frames = std::min(shape[2], encoded[1].GetTensorData<std::int64_t>()[0]);
            tokens += decode(encoded[0].GetTensorData<float>(), shape[1], shape[2], frames);
        }
        return tokens;
    }

private:
    std::size_t decode(const float* enc, std::int64_t dim, std::int64_t stride, std::int64_t frames) {
        const auto blank = static_cast<std::int64_t>(vocab_ - 1);
        const std::size_t state = static_cast<std::size_t>(layers_ * hidden_);
        std::vector<float> frame(static_cast<std::size_t>(dim)), s1(state, 0.0f), s2(state, 0.0f);
        std::int32_t target = static_cast<std::int32_t>(blank), one = 1;
        std::size_t tokens = 0;
        int symbols = 0;
        for (std::int64_t t = 0; t < frames;) {
            // Gathers one frame from channel-first data, where a frame's values lie stride apart:
            // with stride 350, channel 1 of frame 2 is at 352. The stride is the tensor's frame
            // count, which can exceed frames.
            for (std::int64_t d = 0; d < dim; ++d) frame[static_cast<std::size_t>(d)] = enc[d * stride + t];
            std::array inputs{tensor(frame.data(), frame.size(), {1, dim, 1}), tensor(&target, 1, {1, 1}),
                              tensor(&one, 1, {1}), tensor(s1.data(), state, {layers_, 1, hidden_}),
                              tensor(s2.data(), state, {layers_, 1, hidden_})};
            const char* in[] = {"encoder_outputs", "targets", "target_length", "input_states_1", "input_states_2"};
            const char* out[] = {"outputs", "output_states_1", "output_states_2"};
            auto result = joint_.Run(Ort::RunOptions{nullptr}, in, inputs.data(), 5, out, 3);
            const float* scores = result[0].GetTensorData<float>();
            const auto token = static_cast<std::int64_t>(argmax(scores, vocab_));
            // The index among the five duration scores is itself the frame count, 0 to 4.
            const auto skip = static_cast<std::int64_t>(argmax(scores + vocab_, 5));
            // A blank leaves target and both states as they were, dropping this run's state
            // outputs. It moves at least one frame, or a duration of 0 would repeat the same run
            // for ever.
            if (token == blank) {
                symbols = 0;
                t += std::max<std::int64_t>(skip, 1);
                continue;
            }
            std::copy_n(result[1].GetTensorData<float>(), state, s1.begin());
            std::copy_n(result[2].GetTensorData<float>(), state, s2.begin());
            target = static_cast<std::int32_t>(token);
            ++tokens;
            // Duration 0 keeps the frame for another token. The counter rises only then, since ||
            // skips it when skip > 0; the tenth such token forces a step of one frame.
            if (skip > 0 || ++symbols == 10) {
                t += std::max<std::int64_t>(skip, 1);
                symbols = 0;
            }
        }
        return tokens;
    }

    Ort::Session pre_, encoder_, joint_;
    std::int64_t layers_ = 0, hidden_ = 0;
    std::size_t vocab_ = 0;
};

// Greedy Whisper over batches of windows: one decoder takes the prompt and builds the caches, the
// other extends them a token at a time.
class Whisper : public Recogniser {
public:
    Whisper(const std::filesystem::path& preprocessor, const std::filesystem::path& folder)
        : pre_(open(preprocessor, asr::SessionRole::Frames)),
          encoder_(open(folder / "onnx/encoder_model.onnx", asr::SessionRole::Frames)),
          first_(open(folder / "onnx/decoder_model.onnx", asr::SessionRole::Step)),
          next_(open(folder / "onnx/decoder_with_past_model.onnx", asr::SessionRole::Step)) {
        std::ifstream in(folder / "vocab.json");
        const auto vocab = nlohmann::json::parse(in);
        // Four tokens, a length that decode() relies on for its input shape and its first
        // position. A missing entry throws.
        prompt_ = {vocab.at("<|startoftranscript|>"), vocab.at("<|ru|>"), vocab.at("<|transcribe|>"),
                   vocab.at("<|notimestamps|>")};
        eot_ = vocab.at("<|endoftext|>");
        Ort::AllocatorWithDefaultOptions allocator;
        // The names are copied into strings because the runtime's allocated name is freed at the
        // end of the statement.
        for (std::size_t i = 0; i < first_.GetOutputCount(); ++i)
            first_out_.push_back(first_.GetOutputNameAllocated(i, allocator).get());
        for (std::size_t i = 0; i < next_.GetInputCount(); ++i)
            next_in_.push_back(next_.GetInputNameAllocated(i, allocator).get());
        for (std::size_t i = 0; i < next_.GetOutputCount(); ++i)
            next_out_.push_back(next_.GetOutputNameAllocated(i, allocator).get());
        // Besides the token input, the step decoder takes four cache tensors a layer: 25 inputs
        // mean (25 - 1) / 4 = 6 layers.
        window_bytes_ = whisper_onnx::window_bytes(
                encoder_.GetOutputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape()[2], (next_in_.size() - 1) / 4);
    }

    std::size_t run(std::span<const float> samples) override {
        constexpr std::size_t window = whisper_onnx::kWindowSamples;
        std::size_t tokens = 0;
        for (std::size_t at = 0; at < samples.size();) {
            // Asked again for each batch, as free memory changes while running. The second bound
            // rounds up, so two and a half windows left count as three.
            const std::size_t batch =
                    std::min(whisper_onnx::batch_windows(platform::available_memory_bytes("/proc"), window_bytes_),
                             (samples.size() - at + window - 1) / window);
            std::vector<float> mels;
            std::vector<float> padded(window);
            std::vector<std::int64_t> shape;
            for (std::size_t w = 0; w < batch; ++w, at += window) {
                const auto part = samples.subspan(at, std::min(window, samples.size() - at));
                // The zero fill clears what the previous window left in the reused buffer and pads
                // a short last window to full length.
                std::fill(std::copy(part.begin(), part.end(), padded.begin()), padded.end(), 0.0f);
                auto feats = features(pre_, padded);
                shape = feats[0].GetTensorTypeAndShapeInfo().GetShape();
                const float* values = feats[0].GetTensorData<float>();
                mels.insert(mels.end(), values, values + shape[1] * shape[2]);
            }
            // One shape serves the batch because its windows are all padded to the same length.
            auto input = tensor(mels.data(), mels.size(), {std::int64_t(batch), shape[1], shape[2]});
            const char* in[] = {"input_features"};
            const char* out[] = {"last_hidden_state"};
            auto hidden = encoder_.Run(Ort::RunOptions{nullptr}, in, &input, 1, out, 1);
            mels = {};
            tokens += decode(hidden[0], batch);
        }
        return tokens;
    }

private:
    // Borrows the strings' memory; valid because the name lists are not changed after the
    // constructor.
    static std::vector<const char*> pointers(const std::vector<std::string>& names) {
        std::vector<const char*> out;
        for (const auto& name : names) out.push_back(name.c_str());
        return out;
    }

    // Greedy decoding of the batch; returns the tokens it chose before the ends.
    std::size_t decode(Ort::Value& hidden, std::size_t batch) {
        std::vector<std::int64_t> ids;
        for (std::size_t b = 0; b < batch; ++b) ids.insert(ids.end(), prompt_.begin(), prompt_.end());
        std::array inputs{tensor(ids.data(), ids.size(), {std::int64_t(batch), 4}), std::move(hidden)};
        const char* in[] = {"input_ids", "encoder_hidden_states"};
        const auto first_out = pointers(first_out_);
        auto outputs = first_.Run(Ort::RunOptions{nullptr}, in, inputs.data(), 2, first_out.data(), first_out.size());
        // The value was moved into the inputs for the run; this gives it back to the caller's
        // variable.
        hidden = std::move(inputs[1]);
        // The past inputs in the next decoder's order, from outputs named "present.*".
        std::vector<Ort::Value> past;
        // One empty slot per input of the step decoder. Slot 0 is for the token ids, set before
        // each run; the others must be filled by name.
        for (std::size_t i = 0; i < next_in_.size(); ++i) past.emplace_back(nullptr);
        // Moves caches by name, so the two models may order them differently: "present.0.x" goes
        // to "past_key_values.0.x". A slot with no matching output keeps its value, so a cache
        // only the first decoder returns serves the later steps too.
        const auto take_past = [&](const std::vector<std::string>& names, std::vector<Ort::Value>& from) {
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (!names[i].starts_with("present.")) continue;
                const std::string wanted = "past_key_values." + names[i].substr(8);
                for (std::size_t j = 0; j < next_in_.size(); ++j)
                    if (next_in_[j] == wanted) past[j] = std::move(from[i]);
            }
        };
        take_past(first_out_, outputs);
        std::vector<std::int64_t> next(batch);
        std::vector<bool> ended(batch, false);
        // Reads each sequence's last position. The prompt run scores four positions, so sequence 1
        // is read from row 1 * 4 + 3 = 7; step runs score one.
        const auto choose = [&](const Ort::Value& logits) {
            const auto shape = logits.GetTensorTypeAndShapeInfo().GetShape();
            const auto vocab = static_cast<std::size_t>(shape[2]);
            const float* values = logits.GetTensorData<float>();
            for (std::size_t b = 0; b < batch; ++b)
                next[b] = std::int64_t(argmax(values + (b * shape[1] + shape[1] - 1) * vocab, vocab));
        };
        choose(outputs[0]);
        std::size_t tokens = 0;
        const auto next_in = pointers(next_in_), next_out = pointers(next_out_);
        // Starts behind the four prompt tokens and bounds sequences that never choose the end
        // token.
        for (std::size_t position = 4; position < whisper_onnx::kMaxPositions; ++position) {
            for (std::size_t b = 0; b < batch; ++b) {
                // Once ended, a sequence stays ended, whatever the model picks for it later. It is
                // fed the end token to keep the batch's shape, and its tokens no longer count.
                ended[b] = ended[b] || next[b] == eot_;
                tokens += !ended[b];
                ids[b] = ended[b] ? eot_ : next[b];
            }
            // Checked before the run, so no step is spent when nothing is left to extend.
            if (std::all_of(ended.begin(), ended.end(), [](bool e) { return e; })) break;
            past[0] = tensor(ids.data(), batch, {std::int64_t(batch), 1});
            auto step = next_.Run(Ort::RunOptions{nullptr}, next_in.data(), past.data(), past.size(), next_out.data(),
                                  next_out.size());
            // Replaces the caches only after the run that read the old ones; the logits are not a
            // "present." output and stay in step for choose().
            take_past(next_out_, step);
            choose(step[0]);
        }
        return tokens;
    }

    Ort::Session pre_, encoder_, first_, next_;
    std::vector<std::int64_t> prompt_;
    std::int64_t eot_ = 0;
    std::vector<std::string> first_out_, next_in_, next_out_;
    std::uint64_t window_bytes_ = 0;
};

}  // namespace

// Gives the wrappers the API table that the engines' own loader obtained, so both sides use the
// same runtime. asr::ort_api() must have succeeded.
void init() { Ort::InitApi(*asr::ort_api()); }

// As with the factories below, the sessions are opened before this returns, so loading stays out
// of a timed run(). A model that cannot be opened throws.
std::unique_ptr<Recogniser> ctc(const std::filesystem::path& preprocessor, const std::filesystem::path& model) {
    return std::make_unique<Ctc>(preprocessor, model);
}

std::unique_ptr<Recogniser> rnnt(const std::filesystem::path& preprocessor, const std::filesystem::path& encoder,
                                 const std::filesystem::path& decoder, const std::filesystem::path& joint) {
    return std::make_unique<Rnnt>(preprocessor, encoder, decoder, joint);
}

std::unique_ptr<Recogniser> whisper(const std::filesystem::path& preprocessor, const std::filesystem::path& folder) {
    return std::make_unique<Whisper>(preprocessor, folder);
}

std::unique_ptr<Recogniser> tdt(const std::filesystem::path& preprocessor, const std::filesystem::path& encoder,
                                const std::filesystem::path& decoder_joint) {
    return std::make_unique<Tdt>(preprocessor, encoder, decoder_joint);
}

}  // namespace bare
