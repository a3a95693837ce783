/*
 * Turns raw samples into log-mel features with plain double-precision loops. Each recipe prepares
 * its signal, then goes through the same chain: windowed frames every 160 samples, a direct
 * Fourier sum to power, a triangular mel bank, and a logarithm. They differ in padding, window,
 * mel scale and final normalisation. The helpers keep no state and check no sizes, so each recipe
 * must hand over a signal long enough for the frames it asks for. A deterministic signal generator
 * supplies repeatable input.
 */
#include "asr/feature_reference.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace featref {
namespace {

constexpr double kRate = 16000.0;
constexpr int kHop = 160;
constexpr double kPi = std::numbers::pi;

// Linear up to 1000 Hz, which is 15 mel, and logarithmic above, with 27 mel for each factor of
// 6.4: 6400 Hz gives 15 + 27 = 42.
double slaney_mel(double hz) {
    const double linear = hz / (200.0 / 3.0);
    if (hz < 1000.0) return linear;
    return 15.0 + std::log(hz / 1000.0) / (std::log(6.4) / 27.0);
}

// Exact inverse of slaney_mel; the switch at 15 mel has to match its switch at 1000 Hz or the
// filter edges would jump.
double slaney_hz(double mel) {
    if (mel < 15.0) return mel * (200.0 / 3.0);
    return 1000.0 * std::exp((std::log(6.4) / 27.0) * (mel - 15.0));
}

double htk_mel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double htk_hz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

// filters[mel][bin] over bins 0 .. n_fft/2 spanning 0 to 8 kHz.
std::vector<std::vector<double>> mel_bank(int n_fft, int mels, bool slaney) {
    const int bins = n_fft / 2 + 1;
    const double top = slaney ? slaney_mel(kRate / 2) : htk_mel(kRate / 2);
    // Edges are evenly spaced in mel, not in Hz. Filter m rises from edge m, peaks at m + 1 and
    // falls to m + 2, so neighbours overlap and two extra edges are needed.
    std::vector<double> edges(mels + 2);
    for (int i = 0; i < mels + 2; ++i) {
        const double mel = top * i / (mels + 1);
        edges[i] = slaney ? slaney_hz(mel) : htk_hz(mel);
    }
    std::vector<std::vector<double>> bank(mels, std::vector<double>(bins, 0.0));
    for (int m = 0; m < mels; ++m) {
        for (int k = 0; k < bins; ++k) {
            const double f = (kRate / 2) * k / (bins - 1);
            const double rising = (f - edges[m]) / (edges[m + 1] - edges[m]);
            const double falling = (edges[m + 2] - f) / (edges[m + 2] - edges[m + 1]);
            // The lower of the two slopes forms the triangle; outside it one slope is negative and
            // the weight becomes 0.
            double w = std::max(0.0, std::min(rising, falling));
            // Gives each triangle an area of 1 over Hz: a filter 100 Hz wide peaks at 0.02, so
            // wide high filters do not outweigh narrow low ones.
            if (slaney) w *= 2.0 / (edges[m + 2] - edges[m]);
            bank[m][k] = w;
        }
    }
    return bank;
}

std::vector<double> hann(int length, bool periodic) {
    std::vector<double> w(length);
    // The periodic form leaves out the closing zero, while the symmetric one reaches 0 at both
    // ends. The symmetric form needs a length above 1 to avoid dividing by zero.
    const double d = periodic ? length : length - 1;
    for (int n = 0; n < length; ++n) w[n] = 0.5 - 0.5 * std::cos(2.0 * kPi * n / d);
    return w;
}

double to_bfloat16(double v) {
    std::uint32_t bits = std::bit_cast<std::uint32_t>(static_cast<float>(v));
    // Rounds to the upper 16 bits, ties to even. With a lower half of exactly 0x8000 the sum is
    // 0xFFFF when the kept bit is 0, so nothing carries, and 0x10000 when it is 1, which rounds
    // up.
    bits = (bits + 0x7FFFu + ((bits >> 16) & 1u)) & 0xFFFF0000u;
    return std::bit_cast<float>(bits);
}

// Power spectrum of frames of `signal` starting every hop: [frame][bin].
std::vector<std::vector<double>> power_frames(const std::vector<double>& signal, const std::vector<double>& window,
                                              int n_fft, std::size_t frames) {
    // The signal must hold at least (frames - 1) * 160 + n_fft values; the loops below index it
    // unchecked.
    const int bins = n_fft / 2 + 1;
    std::vector<double> cos_table(n_fft), sin_table(n_fft);
    for (int i = 0; i < n_fft; ++i) {
        cos_table[i] = std::cos(2.0 * kPi * i / n_fft);
        sin_table[i] = std::sin(2.0 * kPi * i / n_fft);
    }
    std::vector<std::vector<double>> out(frames, std::vector<double>(bins, 0.0));
    std::vector<double> frame(n_fft);
    for (std::size_t f = 0; f < frames; ++f) {
        bool silent = true;
        for (int n = 0; n < n_fft; ++n) {
            frame[n] = signal[f * kHop + n] * window[n];
            silent = silent && frame[n] == 0.0;
        }
        // Only a shortcut: an all-zero frame has zero power, and its row already holds zeros.
        if (silent) continue;
        for (int k = 0; k < bins; ++k) {
            double re = 0.0, im = 0.0;
            for (int n = 0; n < n_fft; ++n) {
                // The angle repeats every n_fft steps, so one period of the tables is enough: k =
                // 200 and n = 300 with 512 points give 60000 mod 512 = 96.
                const int i = static_cast<int>((static_cast<long>(k) * n) % n_fft);
                re += frame[n] * cos_table[i];
                im -= frame[n] * sin_table[i];
            }
            out[f][k] = re * re + im * im;
        }
    }
    return out;
}

// [mel][frame] = sum over bins.
std::vector<std::vector<double>> apply_bank(const std::vector<std::vector<double>>& power,
                                            const std::vector<std::vector<double>>& bank) {
    // The result is turned round: power is indexed by frame first, the output by mel first.
    std::vector<std::vector<double>> out(bank.size(), std::vector<double>(power.size(), 0.0));
    for (std::size_t m = 0; m < bank.size(); ++m) {
        for (std::size_t f = 0; f < power.size(); ++f) {
            double sum = 0.0;
            for (std::size_t k = 0; k < bank[m].size(); ++k) sum += power[f][k] * bank[m][k];
            out[m][f] = sum;
        }
    }
    return out;
}

}  // namespace

Features nemo128(const std::vector<float>& samples) {
    const int n_fft = 512;
    const std::size_t n = samples.size();
    // Half a transform of zeros on either side centres frame f on sample f * 160.
    std::vector<double> padded(n + n_fft, 0.0);
    for (std::size_t t = 0; t < n; ++t) {
        const double prev = t ? static_cast<double>(samples[t - 1]) : 0.0;
        // Pre-emphasis runs on the samples alone; the first has no predecessor and passes
        // unchanged.
        padded[t + n_fft / 2] = t ? samples[t] - 0.97 * prev : samples[t];
    }
    std::vector<double> window(n_fft, 0.0);
    const auto inner = hann(400, false);
    // The 400-point window sits in the middle of 512 points, with 56 zeros on each side.
    std::copy(inner.begin(), inner.end(), window.begin() + (n_fft - 400) / 2);
    const std::size_t frames = n / kHop + 1;
    auto mel = apply_bank(power_frames(padded, window, n_fft, frames), mel_bank(n_fft, 128, true));
    // One less than the computed frames: 16000 samples give 101 frames, of which 100 count. The
    // last stays out of the statistics and is set to 0.
    const auto valid = static_cast<std::size_t>(n / kHop);
    for (auto& row : mel) {
        for (auto& v : row) v = std::log(v + std::ldexp(1.0, -24));
        double mean = 0.0;
        for (std::size_t f = 0; f < valid; ++f) mean += row[f];
        mean /= valid;
        double squares = 0.0;
        for (std::size_t f = 0; f < valid; ++f) squares += (row[f] - mean) * (row[f] - mean);
        double std_dev = std::sqrt(squares / (valid - 1));
        // A single valid frame makes the variance 0 / 0, which is NaN; as 0 it lets the row come
        // out as zeros.
        if (std::isnan(std_dev)) std_dev = 0.0;
        for (std::size_t f = 0; f < frames; ++f) row[f] = f < valid ? (row[f] - mean) / (std_dev + 1e-5) : 0.0;
    }
    return {std::move(mel), static_cast<std::int64_t>(valid)};
}

Features gigaam(const std::vector<float>& samples) {
    const int n_fft = 320;
    std::vector<double> signal(samples.begin(), samples.end());
    auto window = hann(n_fft, true);
    // Window and filter weights are rounded to bfloat16, while the signal and the sums stay in
    // double.
    for (auto& w : window) w = to_bfloat16(w);
    auto bank = mel_bank(n_fft, 64, false);
    for (auto& row : bank) {
        for (auto& w : row) w = to_bfloat16(w);
    }
    // Needs at least 320 samples, because the subtraction is unsigned. There is no padding, so
    // 16000 samples give 15680 / 160 + 1 = 99 frames.
    const std::size_t frames = (samples.size() - n_fft) / kHop + 1;
    auto mel = apply_bank(power_frames(signal, window, n_fft, frames), bank);
    for (auto& row : mel) {
        for (auto& v : row) v = std::log(std::clamp(v, 1e-9, 1e9));
    }
    return {std::move(mel), static_cast<std::int64_t>(frames)};
}

Features whisper(const std::vector<float>& samples, int mels) {
    const int n_fft = 400;
    const std::size_t n = samples.size();
    std::vector<double> padded(n + n_fft);
    for (std::size_t t = 0; t < n; ++t) padded[t + n_fft / 2] = samples[t];
    // Mirrors the signal at both ends without repeating the edge sample: the value just before
    // samples[0] is samples[1]. This reads up to samples[200], so shorter input is not allowed.
    for (int i = 1; i <= n_fft / 2; ++i) {
        padded[n_fft / 2 - i] = samples[i];
        padded[n_fft / 2 + n - 1 + i] = samples[n - 1 - i];
    }
    auto mel = apply_bank(power_frames(padded, hann(n_fft, true), n_fft, 3000), mel_bank(n_fft, mels, true));
    double top = -1e300;
    for (auto& row : mel) {
        for (auto& v : row) {
            v = std::log10(std::max(v, 1e-10));
            top = std::max(top, v);
        }
    }
    // A second pass, because the floor depends on the peak of the whole matrix. With a peak of 2
    // the floor is -6, and the values end up between -0.5 and 1.5.
    for (auto& row : mel) {
        for (auto& v : row) v = (std::max(v, top - 8.0) + 4.0) / 4.0;
    }
    return {std::move(mel), 3000};
}

std::vector<float> test_signal(std::size_t n) {
    std::vector<float> out(n);
    std::uint32_t state = 12345;
    for (std::size_t t = 0; t < n; ++t) {
        const double s = t / kRate;
        // Unsigned arithmetic wraps at 32 bits by definition, so the noise is the same on each
        // run. Its top 24 bits are scaled to -0.5 up to but not including 0.5.
        state = state * 1664525u + 1013904223u;
        const double noise = (state >> 8) / double(1u << 24) - 0.5;
        double v = 0.3 * std::sin(2 * kPi * 440.0 * s) + 0.2 * std::sin(2 * kPi * 1234.5 * s + 0.3) +
                   0.1 * std::sin(2 * kPi * (100.0 + 1500.0 * s) * s) + 0.01 * noise;
        if (t >= n / 3 && t < n / 3 + 1600) v = 0.0;  // exact silence
        if (t >= n - n / 5) v *= 1e-3;                // quiet tail
        out[t] = static_cast<float>(v);
    }
    return out;
}

}  // namespace featref
