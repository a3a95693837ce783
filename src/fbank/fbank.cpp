/*
 * Turns a span of samples into mean-normalised log-mel rows. Building a FbankComputer prepares the
 * window, the triangular filters and the FFT plan, and compute() then runs each frame through a
 * fixed chain: gather samples with reflected edges, remove the frame's mean, pre-emphasise,
 * window, transform, weigh the power spectrum by the filters and take the logarithm. A last pass
 * over the finished rows subtracts every column's mean, so a row depends on the whole input and
 * cannot be had by computing a piece of it alone.
 */
#include "fbank/fbank.h"

#include <kiss_fft.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace fbank {
namespace {

constexpr float kPreemphasis = 0.97f;
constexpr float kWindowExponent = 0.85f;
constexpr float kTwoPi = 6.2831855f;          // 2 pi in single precision
constexpr float kLowestEdgeMel = 31.748642f;  // 20 Hz
// 80 triangles that share their edges need 82 edge points, hence 81 equal steps between 20 Hz and
// 8000 Hz.
constexpr float kEdgeStepMel = 34.6702385f;   // (mel(8000) - mel(20)) / 81
constexpr float kBinHz = 31.25f;              // 16000 / 512

// Bin 32 is 32 * 31.25 = 1000 Hz, which comes out at about 1000 mel.
float bin_mel(std::size_t bin) { return 1127.0f * std::log((static_cast<float>(bin) * kBinHz) / 700.0f + 1.0f); }

// A Hann curve raised to the power 0.85. Dividing by 399, not 400, puts the last sample at a full
// turn, so the curve is symmetric and falls to zero at both ends.
std::vector<float> make_window() {
    std::vector<float> w(kFrameLength);
    for (std::size_t i = 0; i < kFrameLength; ++i) {
        const float a = (static_cast<float>(i) * kTwoPi) / static_cast<float>(kFrameLength - 1);
        w[i] = std::pow(0.5f - 0.5f * std::cos(a), kWindowExponent);
    }
    return w;
}

// Filter m rises from edge m to its peak at edge m + 1 and falls to edge m + 2, so neighbours
// overlap by half. Filter 0 spans about 31.7 to 101.1 mel with its peak at 66.4: bins 1 (49.2 mel)
// and 2 (96.4 mel) lie inside and get the weights 0.50 and 0.14, giving first_bin = 1.
std::vector<Filter> make_filters() {
    std::vector<float> mel(kUsableBins);
    for (std::size_t i = 0; i < kUsableBins; ++i) mel[i] = bin_mel(i);
    std::vector<Filter> filters(kNumMels);
    for (std::size_t m = 0; m < kNumMels; ++m) {
        const float left = static_cast<float>(m) * kEdgeStepMel + kLowestEdgeMel;
        const float centre = static_cast<float>(m + 1) * kEdgeStepMel + kLowestEdgeMel;
        const float right = static_cast<float>(m + 2) * kEdgeStepMel + kLowestEdgeMel;
        Filter& f = filters[m];
        bool started = false;
        for (std::size_t i = 0; i < kUsableBins; ++i) {
            const float v = mel[i];
            const bool inside = left < v && v < right;
            if (!inside) {
                // Mel rises with the bin number, so the bins inside a triangle are consecutive and
                // the first one outside ends the filter.
                if (started) break;
                continue;
            }
            if (!started) {
                f.first_bin = i;
                started = true;
            }
            f.weights.push_back(v <= centre ? (v - left) / (centre - left) : (right - v) / (right - centre));
        }
    }
    return filters;
}

// Position of frame sample j: reflected once at each edge, then clamped.
std::size_t source_index(std::int64_t p, std::int64_t n) {
    // Position -1 maps to 0 and n to n - 1, so the edge sample is repeated. With n = 80, position
    // -120 becomes 119 and then 40, while 279 becomes -120, which only the clamp brings back to 0.
    if (p < 0) p = -p - 1;
    if (p >= n) p = 2 * n - 1 - p;
    return static_cast<std::size_t>(std::clamp<std::int64_t>(p, 0, n - 1));
}

}  // namespace

struct FbankComputer::Fft {
    kiss_fft_cfg cfg = nullptr;
    Fft() : cfg(kiss_fft_alloc(static_cast<int>(kFftSize), 0, nullptr, nullptr)) {}
    ~Fft() { kiss_fft_free(cfg); }
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;
};

FbankComputer::FbankComputer() : fft_(std::make_unique<Fft>()), window_(make_window()), filters_(make_filters()) {}
// Defined here, where Fft is complete: the unique_ptr cannot destroy a type the header only
// declares.
FbankComputer::~FbankComputer() = default;
FbankComputer::FbankComputer(FbankComputer&&) noexcept = default;
FbankComputer& FbankComputer::operator=(FbankComputer&&) noexcept = default;

Frames compute(FbankComputer& computer, std::span<const float> samples) {
    Frames out;
    const std::size_t n = samples.size();
    if (n == 0) return out;
    // Rounds to the nearest whole shift: 16000 samples give 100 frames, and the last one reaches
    // 120 positions past the end, filled by reflection.
    const std::size_t frames = (n + kFrameShift / 2) / kFrameShift;
    if (frames == 0) return out;
    if (!computer.fft_ || !computer.fft_->cfg) computer.fft_ = std::make_unique<FbankComputer::Fft>();
    out.values.resize(frames * kNumMels);

    const auto& w = computer.window_;
    const auto& filters = computer.filters_;
    float x[kFrameLength];
    kiss_fft_cpx in[kFftSize];
    kiss_fft_cpx spectrum[kFftSize];
    float power[kUsableBins];
    const auto len = static_cast<std::int64_t>(n);
    const auto shift = static_cast<std::int64_t>(kFrameShift);
    const auto lead = static_cast<std::int64_t>(kFrameLength - kFrameShift) / 2;  // 120

    for (std::size_t f = 0; f < frames; ++f) {
        // A 400-sample frame centred on 160 f + 80: positions 160 f - 120 ... 160 f + 279.
        const std::int64_t first = static_cast<std::int64_t>(f) * shift - lead;
        for (std::size_t j = 0; j < kFrameLength; ++j)
            x[j] = samples[source_index(first + static_cast<std::int64_t>(j), len)];

        // Negative zero leaves every addend unchanged, even another negative zero.
        float sum = -0.0f;
        for (float v : x) sum += v;
        const float mean = sum / static_cast<float>(kFrameLength);
        for (float& v : x) v -= mean;

        // Runs from the end down so that x[k - 1] still holds its value from before the filter;
        // x[0] comes last for the same reason and, standing in as its own predecessor, is scaled
        // by 0.03.
        for (std::size_t k = kFrameLength - 1; k >= 1; --k) x[k] -= kPreemphasis * x[k - 1];
        x[0] -= kPreemphasis * x[0];

        for (std::size_t k = 0; k < kFrameLength; ++k) {
            in[k].r = x[k] * w[k];
            in[k].i = 0.0f;
        }
        // The 112 values after the frame are zero padding up to the FFT size.
        for (std::size_t k = kFrameLength; k < kFftSize; ++k) in[k].r = in[k].i = 0.0f;
        kiss_fft(computer.fft_->cfg, in, spectrum);
        for (std::size_t i = 0; i < kUsableBins; ++i)
            power[i] = spectrum[i].r * spectrum[i].r + spectrum[i].i * spectrum[i].i;

        float* row = out.values.data() + f * kNumMels;
        for (std::size_t m = 0; m < kNumMels; ++m) {
            const Filter& filter = filters[m];
            float e = 0.0f;
            for (std::size_t j = 0; j < filter.weights.size(); ++j)
                e += power[filter.first_bin + j] * filter.weights[j];
            // max(E, floor), a NaN energy included.
            row[m] = std::log(e > kEnergyFloor ? e : kEnergyFloor);
        }
    }

    // A constant gain on the input adds the same amount to every log energy above the floor, and
    // this pass takes it out again. With a single frame (80 to 239 samples) each value is its own
    // mean, so the row becomes zeros.
    for (std::size_t m = 0; m < kNumMels; ++m) {
        float sum = 0.0f;
        for (std::size_t f = 0; f < frames; ++f) sum += out.values[f * kNumMels + m];
        const float mean = sum / static_cast<float>(frames);
        for (std::size_t f = 0; f < frames; ++f) out.values[f * kNumMels + m] -= mean;
    }
    return out;
}

}  // namespace fbank
