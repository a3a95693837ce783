#pragma once
// The token-and-duration transducer (Parakeet TDT): one encoder run per
// 28-second chunk, then greedy decoding frame by frame through decoder_joint.
// The decoding gives the same tokens however many frames one joint run scores.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "asr/chunked.h"
#include "asr/engine.h"
#include "asr/ort.h"
#include "asr/vocab.h"

namespace asr {

// decoder_joint cut in two at load (graph_cut.h): the prediction network,
// which reads the last token and the states, and the joint, which reads the
// encoder frame and what it takes of the prediction network ("carried"). The
// prediction network then runs once per emitted token, not once per step.
struct TdtParts {
    Session prediction;
    Session joint;
    std::vector<std::string> carried;
};

// The parts of the model a decoder_joint session was opened from, on the
// same device; an error when its graph cannot be cut so.
lib::Result<TdtParts> split_decoder_joint(const Session& decoder_joint);

class TransducerEngine : public Engine {
public:
    Session preprocessor;
    Session encoder;
    Session decoder_joint;
    TokenTable tokens;
    std::int64_t vocab_size = 0;
    std::int64_t blank_id = 0;
    int max_symbols_per_frame = 10;
    std::pair<std::int64_t, std::int64_t> state1_shape{1, 1};
    std::pair<std::int64_t, std::int64_t> state2_shape{1, 1};
    float frame_seconds = 0.08f;
    std::optional<TdtParts> parts;  // empty: decoder_joint runs whole
    std::int64_t joint_frames = 1;  // encoder frames one joint run scores

    lib::Result<std::vector<Word>> transcribe_with_progress(std::span<const float> samples,
                                                            const ProgressFn& progress) override;
};

struct TdtRules {
    std::int64_t vocab_size = 0;
    std::int64_t blank_id = 0;
    int max_symbols_per_frame = 10;
};

// Greedy token-and-duration decoding over `frames` encoder frames. The joint
// gives the scores for (frame, last token) with
//   lib::Result<std::span<const float>> score(std::int64_t frame, std::int64_t target)
// and takes the states of its latest call as the current ones with
//   void accept_states()
// The first vocab_size scores are tokens, the rest durations in frames.
template <class Joint>
lib::Result<ChunkTokens> tdt_greedy(std::int64_t frames, const TdtRules& rules, Joint& joint) {
    ChunkTokens out;
    std::int64_t t = 0;
    int symbols = 0;
    std::int64_t last = rules.blank_id;
    const auto vocab = static_cast<std::size_t>(std::max<std::int64_t>(rules.vocab_size, 0));
    while (t < frames) {
        auto scores = joint.score(t, last);
        if (!scores) return lib::fail(scores.error());
        const std::span<const float> all = *scores;
        if (all.size() < vocab) return lib::fail("выход decoder_joint короче словаря");
        const auto token = static_cast<std::int64_t>(first_argmax(all.first(vocab)));
        const std::int64_t skip = all.size() == vocab ? 0 : static_cast<std::int64_t>(first_argmax(all.subspan(vocab)));
        if (token == rules.blank_id) {
            symbols = 0;
            t += skip > 0 ? skip : 1;
            continue;
        }
        joint.accept_states();
        out.tokens.push_back(token);
        out.frames.push_back(static_cast<std::uint64_t>(t));
        last = token;
        ++symbols;
        if (skip > 0) {
            symbols = 0;
            t += skip;
        } else if (symbols == rules.max_symbols_per_frame) {
            symbols = 0;
            t += 1;
        }
    }
    return out;
}

lib::Result<ChunkTokens> decode_transducer_chunk(const TransducerEngine& engine, const ChunkFeatures& features);

}  // namespace asr
