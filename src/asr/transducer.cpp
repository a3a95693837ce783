#include "asr/transducer.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace asr {
namespace {

// decoder_joint over a few encoder frames at a time. The frames, the target
// and the states live in buffers of fixed size, each viewed by one tensor made
// once, and the outputs stay in place from step to step, so a step only
// copies values and runs. With the model cut in parts, the prediction network
// runs again only once a token has changed its input; while blanks come, the
// joint reads the values it carried from its latest run. A graph whose frame
// input has a time dimension scores `joint_frames` frames in one run, as the
// weights are then read once for all of them; the frames after the one asked
// for stay good until a token changes the prediction.
class TdtJoint {
public:
    TdtJoint(const TransducerEngine& engine, std::span<const float> encoded, std::int64_t dim, std::int64_t t_full)
        : engine_(engine),
          encoded_(encoded),
          dim_(dim),
          t_full_(t_full),
          batch_(std::clamp<std::int64_t>(engine.joint_frames, 1, t_full)),
          frames_(static_cast<std::size_t>(dim * batch_)),
          state1_(static_cast<std::size_t>(engine.state1_shape.first * engine.state1_shape.second), 0.0f),
          state2_(static_cast<std::size_t>(engine.state2_shape.first * engine.state2_shape.second), 0.0f) {}

    lib::Result<std::span<const float>> score(std::int64_t t, std::int64_t target) {
        if (!views_) {
            auto made = make_views();
            if (!made) return lib::fail(made.error());
        }
        if (!states_fit_) return lib::fail("состояния decoder_joint не той длины, что его входы");
        if (target < std::numeric_limits<std::int32_t>::min() || target > std::numeric_limits<std::int32_t>::max())
            return lib::fail("номер токена " + std::to_string(target) + " не помещается в targets");
        if (target != target_) predicted_ = scored_ = false;
        target_ = static_cast<std::int32_t>(target);
        if (engine_.parts && !predicted_) {
            if (auto ran = predict(); !ran) return lib::fail(ran.error());
        }
        if (!scored_ || t < first_ || t >= first_ + batch_) {
            if (auto ran = score_from(std::min(t, t_full_ - batch_)); !ran) return lib::fail(ran.error());
        }
        auto all = runner_->outputs().at(0).data<float>();
        if (!all) return lib::fail(all.error());
        if (all->size() % static_cast<std::size_t>(batch_) != 0)
            return lib::fail("выход decoder_joint не делится на кадры, поданные ему");
        const std::size_t width = all->size() / static_cast<std::size_t>(batch_);
        return all->subspan(static_cast<std::size_t>(t - first_) * width, width);
    }

    // Called right after a score whose outputs were all read successfully.
    void accept_states() {
        // New states of another length make the next call fail.
        const Outputs& states = prediction_ ? prediction_->outputs() : runner_->outputs();
        states_fit_ = copy_state(states, "output_states_1", state1_) && copy_state(states, "output_states_2", state2_);
        predicted_ = scored_ = false;
    }

private:
    struct Views {
        Value frames, targets, target_length, state1, state2;
    };

    // The joint over frames first .. first + batch_ - 1, laid out as the
    // encoder gives them: dimension by dimension, time innermost.
    lib::Status score_from(std::int64_t first) {
        const auto batch = static_cast<std::size_t>(batch_);
        for (std::int64_t d = 0; d < dim_; ++d)
            std::copy_n(encoded_.begin() + static_cast<std::ptrdiff_t>(d * t_full_ + first), batch,
                        frames_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(d) * batch));
        if (auto ran = runner_->run(); !ran) return ran;
        first_ = first;
        scored_ = true;
        return lib::Ok{};
    }

    lib::Status make_views() {
        auto frames = Value::view(std::span<const float>(frames_), {1, dim_, batch_});
        if (!frames) return lib::fail(frames.error());
        auto targets = Value::view(std::span<const std::int32_t>(&target_, 1), {1, 1});
        if (!targets) return lib::fail(targets.error());
        auto target_length = Value::view(std::span<const std::int32_t>(&kOne, 1), {1});
        if (!target_length) return lib::fail(target_length.error());
        auto s1 = Value::view(std::span<const float>(state1_),
                              {engine_.state1_shape.first, 1, engine_.state1_shape.second});
        if (!s1) return lib::fail(s1.error());
        auto s2 = Value::view(std::span<const float>(state2_),
                              {engine_.state2_shape.first, 1, engine_.state2_shape.second});
        if (!s2) return lib::fail(s2.error());
        views_.emplace(Views{std::move(*frames), std::move(*targets), std::move(*target_length), std::move(*s1),
                             std::move(*s2)});
        if (engine_.parts) return lib::Ok{};  // the joint's runner waits for the first prediction
        std::vector<Input> inputs{{"encoder_outputs", &views_->frames}};
        for (const Input& input : prediction_inputs()) inputs.push_back(input);
        runner_.emplace(engine_.decoder_joint, std::move(inputs),
                        std::vector<std::string>{"outputs", "output_states_1", "output_states_2"});
        return lib::Ok{};
    }

    std::vector<Input> prediction_inputs() const {
        return {{"targets", &views_->targets},
                {"target_length", &views_->target_length},
                {"input_states_1", &views_->state1},
                {"input_states_2", &views_->state2}};
    }

    // The prediction network on the current target and states; on its first
    // run, the joint's runner over the values it gives.
    lib::Status predict() {
        const TdtParts& parts = *engine_.parts;
        if (!prediction_) {
            // The cut leaves out an input no node of the prediction network reads.
            std::vector<Input> inputs;
            for (const Input& input : prediction_inputs())
                if (parts.prediction.input(input.name)) inputs.push_back(input);
            std::vector<std::string> outputs{"output_states_1", "output_states_2"};
            for (const std::string& name : parts.carried)
                if (std::find(outputs.begin(), outputs.end(), name) == outputs.end()) outputs.push_back(name);
            prediction_.emplace(parts.prediction, std::move(inputs), std::move(outputs));
        }
        if (auto ran = prediction_->run(); !ran) return ran;
        predicted_ = true;
        if (runner_) return lib::Ok{};
        std::vector<Input> inputs{{"encoder_outputs", &views_->frames}};
        for (const std::string& name : parts.carried) {
            auto value = prediction_->outputs().get(name);
            if (!value) return lib::fail(value.error());
            inputs.push_back({name, *value});
        }
        runner_.emplace(parts.joint, std::move(inputs), std::vector<std::string>{"outputs"});
        return lib::Ok{};
    }

    static bool copy_state(const Outputs& outputs, std::string_view name, std::vector<float>& state) {
        const Value* value = outputs.find(name);
        if (!value) return false;
        auto data = value->data<float>();
        if (!data || data->size() != state.size()) return false;
        std::copy(data->begin(), data->end(), state.begin());
        return true;
    }

    static constexpr std::int32_t kOne = 1;
    const TransducerEngine& engine_;
    std::span<const float> encoded_;  // [dim, t_full] of the encoder's run
    std::int64_t dim_;
    std::int64_t t_full_;
    std::int64_t batch_;  // frames per joint run
    std::vector<float> frames_;
    std::vector<float> state1_;
    std::vector<float> state2_;
    std::int32_t target_ = 0;
    bool states_fit_ = true;
    bool predicted_ = false;  // the prediction network's outputs are those of the current target and states
    bool scored_ = false;     // the joint's outputs are those of frames first_ .. and the current prediction
    std::int64_t first_ = 0;
    std::optional<Views> views_;
    std::optional<StepRunner> prediction_;  // with the model in parts
    std::optional<StepRunner> runner_;      // decoder_joint, or the joint of the parts
};

}  // namespace

lib::Result<ChunkTokens> decode_transducer_chunk(const TransducerEngine& engine, const ChunkFeatures& features) {
    auto length = Value::int64s({features.length}, {1});
    if (!length) return lib::fail(length.error());
    auto encoded = engine.encoder.run({{"audio_signal", &features.features}, {"length", &*length}},
                                      {"outputs", "encoded_lengths"});
    if (!encoded) return lib::fail(encoded.error());
    auto outputs = encoded->get("outputs");
    if (!outputs) return lib::fail(outputs.error());
    auto values = (*outputs)->data<float>();
    if (!values) return lib::fail(values.error());
    const auto& shape = (*outputs)->shape();
    if (shape.size() < 3) return lib::fail("выход энкодера: меньше трёх измерений");
    auto lengths = encoded->get("encoded_lengths");
    if (!lengths) return lib::fail(lengths.error());
    auto length_values = (*lengths)->data<std::int64_t>();
    if (!length_values) return lib::fail(length_values.error());
    if (length_values->empty()) return lib::fail("энкодер вернул пустой encoded_lengths");
    const std::int64_t dim = shape[1];
    const std::int64_t t_full = shape[2];
    const std::int64_t frames = std::max<std::int64_t>(0, std::min(t_full, (*length_values)[0]));
    if (frames == 0) return ChunkTokens{};
    if (dim <= 0 || static_cast<std::uint64_t>(values->size()) < static_cast<std::uint64_t>(dim * t_full))
        return lib::fail("выход энкодера короче своей формы");

    TdtJoint joint(engine, *values, dim, t_full);
    return tdt_greedy(frames, TdtRules{engine.vocab_size, engine.blank_id, engine.max_symbols_per_frame}, joint);
}

lib::Result<std::vector<Word>> TransducerEngine::transcribe_with_progress(std::span<const float> samples,
                                                                          const ProgressFn& progress) {
    return run_chunked(samples, progress, {&tokens, frame_seconds, 0},
                       [this](std::span<const float> chunk) -> lib::Result<ChunkTokens> {
                           auto features = preprocess_chunk(preprocessor, chunk);
                           if (!features) return lib::fail(features.error());
                           return decode_transducer_chunk(*this, *features);
                       });
}

}  // namespace asr
