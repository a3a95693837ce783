#pragma once
// 80-dimensional log-mel filter-bank frames of 16 kHz mono audio, the input of
// both speaker embedders: Kaldi-style frames (Povey window, frames centred on
// the 10 ms grid with reflected edges, power spectrum, natural-log mel
// energies) without dither, sample scaling or an energy coefficient, and with
// each column's mean over the whole input removed at the end. Single precision
// throughout, in a fixed order of operations.
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace fbank {

inline constexpr std::size_t kNumMels = 80;
inline constexpr std::size_t kFrameLength = 400;  // 25 ms
inline constexpr std::size_t kFrameShift = 160;   // 10 ms
inline constexpr std::size_t kFftSize = 512;
inline constexpr std::size_t kUsableBins = 256;       // the Nyquist bin is never used
inline constexpr float kEnergyFloor = 1.1920929e-7f;  // 2^-23
inline constexpr float kLogFloor = -15.942385f;       // ln(2^-23)

// One triangular mel filter, stored sparsely: the weights of the consecutive
// FFT bins starting at first_bin; all other bins weigh 0.
struct Filter {
    std::size_t first_bin = 0;
    std::vector<float> weights;
};

// Frames of one input: count() rows of kNumMels values, row after row.
struct Frames {
    std::vector<float> values;

    std::size_t count() const { return values.size() / kNumMels; }
    bool empty() const { return values.empty(); }
    std::span<const float> frame(std::size_t index) const {
        return std::span<const float>(values).subspan(index * kNumMels, kNumMels);
    }
};

// Window, filters and FFT plan, made once and reused for every input. Used by
// one thread at a time; move-only.
class FbankComputer {
public:
    FbankComputer();
    ~FbankComputer();
    FbankComputer(FbankComputer&&) noexcept;
    FbankComputer& operator=(FbankComputer&&) noexcept;
    FbankComputer(const FbankComputer&) = delete;
    FbankComputer& operator=(const FbankComputer&) = delete;

    const std::vector<float>& window() const { return window_; }     // 400 values
    const std::vector<Filter>& filters() const { return filters_; }  // 80, rising frequency

private:
    friend Frames compute(FbankComputer& computer, std::span<const float> samples);
    struct Fft;
    std::unique_ptr<Fft> fft_;
    std::vector<float> window_;
    std::vector<Filter> filters_;
};

// floor((n + 80) / 160) frames (none below 80 samples). Samples are used as
// given (nominal range -1..1). Cannot fail.
Frames compute(FbankComputer& computer, std::span<const float> samples);

}  // namespace fbank
