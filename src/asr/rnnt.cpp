#include "asr/rnnt.h"

#include <algorithm>

namespace asr {
namespace {

class RnntNets {
public:
    RnntNets(const RnntEngine& engine, std::span<const float> enc, std::int64_t dim)
        : engine_(engine), enc_(enc), dim_(dim),
          h_(static_cast<std::size_t>(engine.state_size), 0.0f), c_(static_cast<std::size_t>(engine.state_size), 0.0f),
          batch_(static_cast<std::size_t>(kRnntJointRows * dim)) {}

    lib::Status step(std::int64_t token) {
        token_ = token;
        auto x = Value::view(std::span<const std::int64_t>(&token_, 1), {1, 1});
        if (!x) return lib::fail(x.error());
        // Shapes come from the engine, so a state of the wrong length is refused here.
        auto h = Value::view(std::span<const float>(h_), {1, 1, engine_.state_size});
        if (!h) return lib::fail(h.error());
        auto c = Value::view(std::span<const float>(c_), {1, 1, engine_.state_size});
        if (!c) return lib::fail(c.error());
        auto out = engine_.decoder.run({{"x", &*x}, {"h", &*h}, {"c", &*c}}, {"pred", "ho", "co"});
        if (!out) return lib::fail(out.error());
        for (auto [name, target] : {std::pair{"pred", &pred_}, std::pair{"ho", &h_}, std::pair{"co", &c_}}) {
            auto value = out->get(name);
            if (!value) return lib::fail(value.error());
            auto data = (*value)->data<float>();
            if (!data) return lib::fail(data.error());
            target->assign(data->begin(), data->end());
        }
        return lib::Ok{};
    }

    lib::Result<std::span<const std::int64_t>> labels(const std::array<std::int64_t, kRnntJointRows>& rows) {
        const auto d = static_cast<std::size_t>(dim_);
        for (std::size_t j = 0; j < rows.size(); ++j)
            std::copy_n(enc_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(rows[j]) * d), d,
                        batch_.begin() + static_cast<std::ptrdiff_t>(j * d));
        auto enc = Value::view(std::span<const float>(batch_), {kRnntJointRows, dim_});
        if (!enc) return lib::fail(enc.error());
        auto pred = Value::view(std::span<const float>(pred_), {1, dim_});
        if (!pred) return lib::fail(pred.error());
        auto out = engine_.joint.run({{"enc", &*enc}, {"pred", &*pred}}, {"labels"});
        if (!out) return lib::fail(out.error());
        last_ = std::move(*out);
        auto labels = last_.get("labels");
        if (!labels) return lib::fail(labels.error());
        return (*labels)->data<std::int64_t>();
    }

private:
    const RnntEngine& engine_;
    std::span<const float> enc_;
    std::int64_t dim_;
    std::vector<float> h_, c_, pred_;
    std::vector<float> batch_;
    std::int64_t token_ = 0;
    Outputs last_;
};

}  // namespace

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
    if (shape.size() < 3) return lib::fail("выход enc энкодера GigaAM v4: меньше трёх измерений");
    auto lengths = encoded->get("enc_lengths");
    if (!lengths) return lib::fail(lengths.error());
    auto length_values = (*lengths)->data<std::int64_t>();
    if (!length_values) return lib::fail(length_values.error());
    if (length_values->empty()) return lib::fail("энкодер GigaAM v4 вернул пустой enc_lengths");
    const std::int64_t t_full = shape[1];
    const std::int64_t dim = shape[2];
    const std::int64_t frames = std::min(t_full, std::max<std::int64_t>(0, (*length_values)[0]));
    if (frames > 0 && (dim <= 0 || static_cast<std::uint64_t>(values->size()) < static_cast<std::uint64_t>(t_full * dim)))
        return lib::fail("выход enc энкодера GigaAM v4 короче своей формы");
    RnntNets nets(engine, *values, std::max<std::int64_t>(dim, 0));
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
