#pragma once
// Straightforward double-precision versions of the five feature recipes, written
// independently of the graphs, to check the shipped preprocessor models.
#include <cstdint>
#include <vector>

namespace featref {

// features[mel][frame] with the length the model reports.
struct Features {
    std::vector<std::vector<double>> values;
    std::int64_t length = 0;
};

Features nemo128(const std::vector<float>& samples);
Features gigaam(const std::vector<float>& samples);
// samples already padded to 480000 by the caller, as the recogniser does.
Features whisper(const std::vector<float>& samples, int mels);

// A fixed test signal: tones, a chirp, pseudo-noise, an exact silence and a
// very quiet tail (low-energy bins are where precision shows).
std::vector<float> test_signal(std::size_t n);

}  // namespace featref
