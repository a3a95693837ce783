#pragma once
// A plain double-precision version of the speaker filter-bank recipe, written
// from the recipe and not from the program's code, with its own radix-2 FFT.
#include <cstddef>
#include <vector>

namespace fbankref {

// floor((n + 80) / 160) frames of 80 values, row after row, mean-normalised.
std::vector<double> compute(const std::vector<float>& samples);

}  // namespace fbankref
