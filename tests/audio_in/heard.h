#pragma once
// What a capture's sink received, and what it sounds like.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

#include "audio_in/capture_loop.h"

namespace audio_in_test {

struct Received {
    std::mutex lock;
    std::vector<float> samples;
    std::vector<std::size_t> block_sizes;

    audio_in::ChunkSink sink() {
        return [this](std::span<const float> block) {
            std::lock_guard guard(lock);
            samples.insert(samples.end(), block.begin(), block.end());
            block_sizes.push_back(block.size());
        };
    }
    std::size_t size() {
        std::lock_guard guard(lock);
        return samples.size();
    }
    // The first channel of the last `frames` frames.
    std::vector<float> tail(std::size_t frames, std::size_t channels) {
        std::lock_guard guard(lock);
        std::vector<float> out;
        const std::size_t total = samples.size() / channels;
        for (std::size_t f = total > frames ? total - frames : 0; f < total; ++f) out.push_back(samples[f * channels]);
        return out;
    }
};

inline float peak_of(const std::vector<float>& x) {
    float p = 0;
    for (float v : x) p = std::max(p, std::fabs(v));
    return p;
}

// Frequency from the median spacing of rising zero crossings, so that a
// glitch of a loaded machine does not move it; 0 for silence.
inline double frequency_of(const std::vector<float>& x, double rate) {
    if (x.size() < 2 || peak_of(x) < 0.01f) return 0.0;
    std::vector<std::size_t> spacing;
    std::size_t last = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0 && x[i] >= 0) {
            if (last > 0) spacing.push_back(i - last);
            last = i;
        }
    if (spacing.size() < 3) return 0.0;
    std::nth_element(spacing.begin(), spacing.begin() + spacing.size() / 2, spacing.end());
    const auto median = static_cast<double>(spacing[spacing.size() / 2]);
    double sum = 0;
    std::size_t n = 0;
    for (const auto d : spacing)
        if (std::fabs(static_cast<double>(d) - median) <= 2.0) {
            sum += static_cast<double>(d);
            ++n;
        }
    return rate * static_cast<double>(n) / sum;
}

}  // namespace audio_in_test
