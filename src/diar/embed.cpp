/*
 * Cuts or repeats audio to one common length and turns batches of feature matrices into voice
 * vectors. The samples from fit_embedding_crop must become filter-bank frames before embed can
 * take them, and embed needs the session and input name that open_embedder pairs up. No state is
 * kept here between calls, and a failed step hands its error text to the caller.
 */
#include "diar/embed.h"

#include <algorithm>
#include <cmath>

namespace diar {

// The samples must not be a view into the buffer, which is cleared before they are read.
void fit_embedding_crop(std::vector<float>& buffer, std::span<const float> samples) {
    buffer.clear();
    const std::size_t n = samples.size();
    if (n >= kCropSamples) {
        // Equal amounts are dropped at both ends, give or take a sample: 100000 samples give from
        // = 10000, so 10000 to 89999 are kept.
        const std::size_t from = n / 2 - kCropSamples / 2;
        buffer.assign(samples.begin() + static_cast<std::ptrdiff_t>(from),
                      samples.begin() + static_cast<std::ptrdiff_t>(from + kCropSamples));
        return;
    }
    // An empty stretch has to leave here, because the loop below would take 0 samples each time
    // and never end.
    if (n == 0) {
        buffer.assign(kCropSamples, 0.0f);
        return;
    }
    buffer.reserve(kCropSamples);
    while (buffer.size() < kCropSamples) {
        // The last copy is cut to the room left: 30000 samples go in as 30000, 30000 and 20000.
        const std::size_t take = std::min(n, kCropSamples - buffer.size());
        buffer.insert(buffer.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
    }
}

lib::Result<Embedder> open_embedder(const std::filesystem::path& file, bool use_gpu) {
    auto session = asr::open_session(file, use_gpu);
    if (!session) return lib::fail(session.error());
    if (session->inputs().empty())
        return lib::fail("Модель " + file.filename().string() + " не объявляет ни одного входа");
    std::string name = session->inputs().front().name;
    return Embedder{std::move(session).value(), std::move(name)};
}

lib::Result<std::vector<Vector>> embed(const asr::Session& session, const std::string& input_name,
                                       std::span<const fbank::Frames> matrices) {
    const std::size_t batch = matrices.size();
    if (batch == 0) return std::vector<Vector>{};
    std::size_t frames = 0;
    for (const auto& m : matrices) frames = std::max(frames, m.count());
    // The row length is the stride between matrices: with 3 and 5 frames it is 5 * kNumMels, and
    // the last two frames of the first row stay zero.
    const std::size_t row = frames * fbank::kNumMels;
    std::vector<float> packed(batch * row, 0.0f);
    for (std::size_t i = 0; i < batch; ++i)
        std::copy(matrices[i].values.begin(),
                  matrices[i].values.begin() + static_cast<std::ptrdiff_t>(matrices[i].count() * fbank::kNumMels),
                  packed.begin() + static_cast<std::ptrdiff_t>(i * row));

    auto input =
            asr::Value::floats(std::move(packed), {static_cast<std::int64_t>(batch), static_cast<std::int64_t>(frames),
                                                   static_cast<std::int64_t>(fbank::kNumMels)});
    if (!input) return lib::fail(input.error());
    if (session.outputs().empty())
        return lib::fail("Модель " + session.file().filename().string() + " не объявляет ни одного выхода");
    auto outputs = session.run({{input_name, &*input}}, {session.outputs().front().name});
    if (!outputs) return lib::fail(outputs.error());
    const asr::Value& out = outputs->at(0);
    auto data = out.data<float>();
    if (!data) return lib::fail(data.error());
    const auto& shape = out.shape();
    // A missing or non-positive second dimension becomes 0, which the next check turns into an
    // error showing the actual shape.
    const std::size_t dim = shape.size() >= 2 && shape[1] > 0 ? static_cast<std::size_t>(shape[1]) : 0;
    if (dim == 0 || data->size() < batch * dim) {
        std::string text;
        for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
        return lib::fail("Модель " + session.file().filename().string() + " вернула выход формы [" + text +
                         "] вместо [" + std::to_string(batch) + ", D]");
    }

    std::vector<Vector> vectors(batch);
    for (std::size_t i = 0; i < batch; ++i) {
        Vector v(data->begin() + static_cast<std::ptrdiff_t>(i * dim),
                 data->begin() + static_cast<std::ptrdiff_t>((i + 1) * dim));
        float sum = 0.0f;
        for (float x : v) sum += x * x;
        // The small term keeps an all-zero row at zeros instead of dividing 0 by 0; an ordinary
        // row such as (3, 4) still becomes (0.6, 0.8).
        const float norm = std::sqrt(sum) + 0.000000001f;
        for (float& x : v) x /= norm;
        vectors[i] = std::move(v);
    }
    return vectors;
}

}  // namespace diar
