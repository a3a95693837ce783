/*
 * Turns microphone blocks into a decaying level, a 48-point waveform and 24 band heights.
 * push_block feeds a ring of 512 samples; make_event unrolls it into time order and derives both
 * the waveform and the spectrum from that copy. Noise floors, shown heights and the frame count
 * carry over between events, so the bands depend on how often make_event runs. Nothing here locks,
 * so both calls belong on one thread.
 */
#include "dictation/level_meter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <kiss_fft.h>

#include "transcript/utterance.h"

namespace dictation {
namespace {

constexpr float kDecay = 0.75f;
// Band edges grow by this factor from 80 Hz, so 24 bands end near 7000 Hz.
constexpr float kBandRatio = 1.2048057f;
// 16000 Hz over 512 samples gives 31.25 Hz a bin; bin 256 is half the rate.
constexpr float kBinHz = 31.25f;
constexpr int kTopBin = 256;

float hundredths(float v) { return std::round(v * 100.0f) / 100.0f; }

}  // namespace

struct LevelMeter::Fft {
    kiss_fft_cfg cfg = kiss_fft_alloc(static_cast<int>(kRing), 0, nullptr, nullptr);
    ~Fft() { kiss_fft_free(cfg); }
};

LevelMeter::LevelMeter() : fft_(std::make_unique<Fft>()) {
    for (std::size_t i = 0; i < kRing; ++i)
        window_[i] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / kRing);
    floors_.fill(-20.0f);
}

// Defaulted here because unique_ptr needs the complete Fft to delete it.
LevelMeter::~LevelMeter() = default;

void LevelMeter::push_block(std::span<const float> block) {
    float peak = 0.0f;
    for (const float x : block)
        if (!std::isnan(x)) peak = std::max(peak, std::fabs(x));
    // The level jumps to a new peak at once and falls by a quarter a block: after 0.8, silence
    // gives 0.6, then 0.45.
    level_ = std::max(kDecay * level_, peak);
    for (const float x : block) {
        ring_[write_] = x;
        write_ = (write_ + 1) % kRing;
    }
}

nlohmann::json LevelMeter::make_event() {
    std::array<float, kRing> ordered{};
    // write_ points at the oldest sample, so reading from there restores time order.
    for (std::size_t i = 0; i < kRing; ++i) ordered[i] = ring_[(write_ + i) % kRing];

    auto wave = nlohmann::json::array();
    for (std::size_t g = 0; g < kWavePoints; ++g) {
        // Keeps the sign of the loudest of ten samples; the points cover the oldest 480 samples.
        float best = 0.0f;
        for (std::size_t i = 10 * g; i < 10 * g + 10; ++i)
            if (std::fabs(ordered[i]) > std::fabs(best)) best = ordered[i];
        wave.push_back(transcript::float_json(hundredths(best)));
    }

    std::vector<kiss_fft_cpx> in(kRing), out(kRing);
    for (std::size_t i = 0; i < kRing; ++i) in[i] = {ordered[i] * window_[i], 0.0f};
    kiss_fft(fft_->cfg, in.data(), out.data());

    std::array<float, kBands> db{};
    for (std::size_t k = 0; k < kBands; ++k) {
        const float f = 80.0f * std::pow(kBandRatio, static_cast<float>(k));
        const int lo = static_cast<int>(std::lround(f / kBinHz));
        int hi = static_cast<int>(std::lround(f * kBandRatio / kBinHz));
        // Low bands are narrower than a bin: for k = 0 both edges round to 3, and hi becomes 4,
        // which also keeps the division below from being by zero.
        hi = std::min(std::max(hi, lo + 1), kTopBin);
        double sum = 0.0;
        for (int i = lo; i < hi; ++i)
            sum += static_cast<double>(out[i].r) * out[i].r + static_cast<double>(out[i].i) * out[i].i;
        const float e = static_cast<float>(std::sqrt(sum / (hi - lo))) / 128.0f;
        // The lower limit keeps log10 off zero and stops silence at -140 dB before the tilt, which
        // rises from 0 to 25 dB over the bands.
        db[k] = 20.0f * std::log10(std::max(e, 0.0000001f)) + 25.0f * static_cast<float>(k) / 23.0f;
    }

    // Stops at the maximum, since wrapping to zero would replay the warm-up of the first ten
    // events.
    if (frames_ < std::numeric_limits<std::uint32_t>::max()) ++frames_;
    const float warm = std::min(static_cast<float>(frames_) / 10.0f, 1.0f);
    const float alpha = frames_ < 10 ? 0.59343034f : 0.3023237f;
    float excess = 0.0f;
    for (std::size_t k = 0; k < kBands; ++k) excess += std::max(db[k] - floors_[k], 0.0f);
    const bool quiet = excess / kBands <= 4.0f;

    auto bands = nlohmann::json::array();
    for (std::size_t k = 0; k < kBands; ++k) {
        // A floor drops quickly to a quieter band but creeps up only in a quiet frame and within 8
        // dB, so speech hardly lifts it.
        if (db[k] < floors_[k])
            floors_[k] += alpha * (db[k] - floors_[k]);
        else if (db[k] < floors_[k] + 8.0f && quiet)
            floors_[k] += 0.002995491f * (db[k] - floors_[k]);
        // With the floor at -20 the threshold is 0.6 * 51 - 65 = -34.4, so a band at -20 dB gives
        // v of about 0.78.
        const float threshold = std::max(0.6f * (floors_[k] + 6.0f + 65.0f) - 65.0f, -65.0f);
        const float v = std::clamp((db[k] - threshold) / 34.0f * 1.85f, 0.0f, 1.0f);
        display_[k] = 0.5f * v * warm + 0.5f * display_[k];
        bands.push_back(transcript::float_json(hundredths(display_[k])));
    }
    return {{"level", transcript::float_json(level_)}, {"wave", std::move(wave)}, {"bands", std::move(bands)}};
}

}  // namespace dictation
