/*
 * Turns 16 kHz samples into 80 log mel energies per 160-sample step, as the expected values for
 * the filter-bank tests. The window and the mel triangles are built once; each frame is then
 * gathered with mirrored edges, centred, pre-emphasised, windowed, zero-padded to 512, transformed
 * and weighted. The column means come off last, because they need all frames.
 */
#include "fbank/fbank_reference.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace fbankref {
namespace {

using cd = std::complex<double>;

// Transforms in place, and the length must be a power of two: the samples are first put in
// bit-reversed order, then butterflies of doubling length combine them.
void fft(std::vector<cd>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        // Adds one to j from the top bit down. For n = 8, j runs 0, 4, 2, 6, 1, 5, 3, 7; swapping
        // only when i < j keeps a pair from being swapped back.
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
        for (std::size_t i = 0; i < n; i += len)
            for (std::size_t k = 0; k < len / 2; ++k) {
                const cd w = std::polar(1.0, angle * static_cast<double>(k));
                const cd u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
    }
}

double mel(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

}  // namespace

std::vector<double> compute(const std::vector<float>& samples) {
    const long n = static_cast<long>(samples.size());
    const long frames = (n + 80) / 160;
    if (n == 0 || frames == 0) return {};

    std::vector<double> window(400);
    for (int i = 0; i < 400; ++i) window[i] = std::pow(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / 399.0), 0.85);

    // Triangles between mel edges 20 Hz ... 8000 Hz in 81 equal steps.
    const double low = mel(20.0), step = (mel(8000.0) - low) / 81.0;
    std::vector<std::vector<double>> weights(80, std::vector<double>(256, 0.0));
    for (int m = 0; m < 80; ++m) {
        const double left = low + m * step, centre = low + (m + 1) * step, right = low + (m + 2) * step;
        // Bin 256, at 8000 Hz, is left out: it is the upper edge of the last triangle and would
        // weigh nothing.
        for (int b = 0; b < 256; ++b) {
            const double v = mel(b * 31.25);
            if (v > left && v < right)
                weights[m][b] = v <= centre ? (v - left) / (centre - left) : (right - v) / (right - centre);
        }
    }

    std::vector<double> out(static_cast<std::size_t>(frames) * 80);
    std::vector<double> x(400);
    std::vector<cd> bins(512);
    for (long f = 0; f < frames; ++f) {
        for (long j = 0; j < 400; ++j) {
            // Frame f is centred on sample 160 f + 80. With n = 80 the first index is -120, which
            // mirrors to 119 and then to 40. The last, 279, mirrors to -120, so such short inputs
            // need the clamp as well.
            long p = 160 * f + 80 - 200 + j;
            if (p < 0) p = -p - 1;
            if (p >= n) p = 2 * n - 1 - p;
            p = std::clamp(p, 0L, n - 1);
            x[j] = samples[p];
        }
        double mean = 0;
        for (double v : x) mean += v;
        mean /= 400.0;
        for (double& v : x) v -= mean;
        // Runs downwards so that x[k - 1] is still the unfiltered value. Sample 0 has no
        // predecessor and uses itself.
        for (int k = 399; k >= 1; --k) x[k] -= 0.97 * x[k - 1];
        x[0] *= 1.0 - 0.97;
        std::fill(bins.begin(), bins.end(), cd{});
        for (int k = 0; k < 400; ++k) bins[k] = x[k] * window[k];
        fft(bins);
        for (int m = 0; m < 80; ++m) {
            double e = 0;
            for (int b = 0; b < 256; ++b) e += std::norm(bins[b]) * weights[m][b];
            // The 2^-23 limit keeps the log of an empty band finite, at about -15.94.
            out[f * 80 + m] = std::log(std::max(e, std::ldexp(1.0, -23)));
        }
    }
    for (int m = 0; m < 80; ++m) {
        double mean = 0;
        // Removing each column's mean cancels a constant gain and turns a single frame into zeros.
        for (long f = 0; f < frames; ++f) mean += out[f * 80 + m];
        mean /= static_cast<double>(frames);
        for (long f = 0; f < frames; ++f) out[f * 80 + m] -= mean;
    }
    return out;
}

}  // namespace fbankref
