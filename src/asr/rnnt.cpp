/*
 * Decodes speech chunk by chunk: each chunk is preprocessed, encoded in one run, then handed to
 * the greedy loop, which drives two smaller networks through RnntNets. The loop alternates between
 * labels, which scores a window of encoder frames against the current prediction, and step, which
 * advances the prediction after a token. The two share only the prediction vector: step writes it,
 * labels reads it. Failures travel back as results at every stage.
 */
#include "asr/rnnt.h"

#include <algorithm>
#include <optional>

namespace asr {
namespace {

// The prediction and joint networks over buffers of fixed size, each viewed by
// one tensor made once, their outputs kept in place: a step only copies values
// and runs.
class RnntNets {
public:
    RnntNets(const RnntEngine& engine, std::span<const float> enc, std::int64_t dim)
        : engine_(engine),
          enc_(enc),
          dim_(dim),
          h_(static_cast<std::size_t>(engine.state_size), 0.0f),
          c_(static_cast<std::size_t>(engine.state_size), 0.0f),
          pred_(static_cast<std::size_t>(dim), 0.0f),
          batch_(static_cast<std::size_t>(kRnntJointRows * dim)) {}

    lib::Status step(std::int64_t token) {
        // Built on the first call because making a view can fail and a constructor has no status
        // to return. The views point into this object's own members, token_ included, so it must
        // not be copied or moved afterwards, nor its vectors resized.
        if (!decoder_views_) {
            auto x = Value::view(std::span<const std::int64_t>(&token_, 1), {1, 1});
            if (!x) return lib::fail(x.error());
            auto h = Value::view(std::span<const float>(h_), {1, 1, engine_.state_size});
            if (!h) return lib::fail(h.error());
            auto c = Value::view(std::span<const float>(c_), {1, 1, engine_.state_size});
            if (!c) return lib::fail(c.error());
            decoder_views_.emplace(DecoderViews{std::move(*x), std::move(*h), std::move(*c)});
            decoder_.emplace(
                    engine_.decoder,
                    std::vector<Input>{{"x", &decoder_views_->x}, {"h", &decoder_views_->h}, {"c", &decoder_views_->c}},
                    std::vector<std::string>{"pred", "ho", "co"});
        }
        // Set by the previous step: its states were not copied, so running again would use stale
        // ones.
        if (!state_fits_) return lib::fail("состояние декодера GigaAM v4 не той длины, что вход h");
        // Tensor x views token_, so this assignment is what feeds the network.
        token_ = token;
        if (auto ran = decoder_->run(); !ran) return lib::fail(ran.error());
        std::span<const float> values[3];
        for (std::size_t i = 0; i < 3; ++i) {
            auto data = decoder_->outputs().at(i).data<float>();
            if (!data) return lib::fail(data.error());
            values[i] = *data;
        }
        // A length that does not fit fails the next call that needs it.
        pred_fits_ = values[0].size() == pred_.size();
        // The indexes follow the output names given to the runner: pred, ho, co. Copying ho and co
        // back into h_ and c_ makes them the next step's input.
        state_fits_ = values[1].size() == h_.size() && values[2].size() == c_.size();
        if (pred_fits_) std::copy(values[0].begin(), values[0].end(), pred_.begin());
        if (state_fits_) {
            std::copy(values[1].begin(), values[1].end(), h_.begin());
            std::copy(values[2].begin(), values[2].end(), c_.begin());
        }
        return lib::Ok{};
    }

    // The returned span views the joint's own output, so read it before the next call. Row numbers
    // are not checked here: each must be a valid frame of enc_, which the greedy loop ensures by
    // capping them at the last encoder frame.
    lib::Result<std::span<const std::int64_t>> labels(const std::array<std::int64_t, kRnntJointRows>& rows) {
        if (!joint_views_) {
            auto enc = Value::view(std::span<const float>(batch_), {kRnntJointRows, dim_});
            if (!enc) return lib::fail(enc.error());
            auto pred = Value::view(std::span<const float>(pred_), {1, dim_});
            if (!pred) return lib::fail(pred.error());
            joint_views_.emplace(JointViews{std::move(*enc), std::move(*pred)});
            joint_.emplace(engine_.joint,
                           std::vector<Input>{{"enc", &joint_views_->enc}, {"pred", &joint_views_->pred}},
                           std::vector<std::string>{"labels"});
        }
        // Checked here and not in step, so a chunk with no frames, which never asks for labels,
        // does not fail over it.
        if (!pred_fits_) return lib::fail("вектор pred декодера GigaAM v4 не той длины, что кадр энкодера");
        const auto d = static_cast<std::size_t>(dim_);
        // Frames lie one after another in enc_. With dim 4, row 9 is copied from offset 36. Near
        // the end rows repeat: at position 8 of 10 frames they are 8, 9, 9 and so on, which keeps
        // the batch full.
        for (std::size_t j = 0; j < rows.size(); ++j)
            std::copy_n(enc_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(rows[j]) * d), d,
                        batch_.begin() + static_cast<std::ptrdiff_t>(j * d));
        if (auto ran = joint_->run(); !ran) return lib::fail(ran.error());
        return joint_->outputs().at(0).data<std::int64_t>();
    }

private:
    struct DecoderViews {
        Value x, h, c;
    };
    struct JointViews {
        Value enc, pred;
    };
    // Both the engine and the encoder output behind enc_ are borrowed and must outlive this
    // object.
    const RnntEngine& engine_;
    std::span<const float> enc_;
    std::int64_t dim_;
    std::vector<float> h_, c_, pred_;
    std::vector<float> batch_;
    std::int64_t token_ = 0;
    bool pred_fits_ = true, state_fits_ = true;
    // Members are destroyed in reverse order, so the runners go before the views they point to,
    // and the views before their buffers.
    std::optional<DecoderViews> decoder_views_;
    std::optional<JointViews> joint_views_;
    std::optional<StepRunner> decoder_, joint_;
};

}  // namespace

// Makes fresh nets for each chunk, so decoding starts from zero states and the blank token, and
// nothing carries over from the chunk before.
lib::Result<ChunkTokens> decode_rnnt_chunk(const RnntEngine& engine, const ChunkFeatures& features) {
    auto length = Value::int64s({features.length}, {1});
    if (!length) return lib::fail(length.error());
    auto encoded = engine.encoder.run({{"features", &features.features}, {"feature_lengths", &*length}},
                                      {"enc", "enc_lengths"});
    if (!encoded) return lib::fail(encoded.error());
    auto enc = encoded->get("enc");
    if (!enc) return lib::fail(enc.error());
    auto values = (*enc)->data<float>();
    if (!values) return lib::fail(values.error());
    const auto& shape = (*enc)->shape();
    // Must come before shape[1] and shape[2] are read below.
    if (shape.size() < 3) return lib::fail("выход enc энкодера GigaAM v4: меньше трёх измерений");
    auto lengths = encoded->get("enc_lengths");
    if (!lengths) return lib::fail(lengths.error());
    auto length_values = (*lengths)->data<std::int64_t>();
    if (!length_values) return lib::fail(length_values.error());
    if (length_values->empty()) return lib::fail("энкодер GigaAM v4 вернул пустой enc_lengths");
    const std::int64_t t_full = shape[1];
    const std::int64_t dim = shape[2];
    // Clamps the reported length to what the tensor holds: 130 with t_full 126 gives 126, and a
    // negative length gives 0.
    const std::int64_t frames = std::min(t_full, std::max<std::int64_t>(0, (*length_values)[0]));
    // With no frames to decode nothing is read from the values, so their size does not matter.
    // Ruling out dim <= 0 first keeps the unsigned comparison meaningful.
    if (frames > 0 &&
        (dim <= 0 || static_cast<std::uint64_t>(values->size()) < static_cast<std::uint64_t>(t_full * dim)))
        return lib::fail("выход enc энкодера GigaAM v4 короче своей формы");
    // A negative dim can still arrive here when frames is 0; as a buffer size it would turn into a
    // huge unsigned number.
    RnntNets nets(engine, *values, std::max<std::int64_t>(dim, 0));
    // Both lengths are needed: with frames 5 and t_full 12 the joint is shown rows 0 to 7, but
    // only the first five labels count.
    return rnnt_greedy(frames, t_full, engine.blank_id, nets);
}

lib::Result<std::vector<Word>> RnntEngine::transcribe_with_progress(std::span<const float> samples,
                                                                    const ProgressFn& progress) {
    return run_chunked(samples, progress, {&tokens, frame_seconds, kRnntMinChunk},
                       [this](std::span<const float> chunk) -> lib::Result<ChunkTokens> {
                           auto features = preprocess_chunk(preprocessor, chunk);
                           if (!features) return lib::fail(features.error());
                           return decode_rnnt_chunk(*this, *features);
                       });
}

}  // namespace asr
