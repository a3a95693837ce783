#pragma once
// The recogniser interface every model family stands behind: 16 kHz mono
// samples in, timed words out.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/result.h"

namespace asr {

// One recognised word; times in seconds from the first sample of the run.
struct Word {
    std::string text;
    float start = 0.0f;
    float end = 0.0f;
};

// Called after every chunk or window with all words so far and the fraction
// done; answering false stops the run.
using ProgressFn = std::function<bool(const std::vector<Word>& words, float fraction)>;

// The error text of a run stopped through its progress callback.
inline constexpr const char* kStoppedText = "задача отменена";

inline constexpr int kSampleRate = 16000;

class Engine {
public:
    virtual ~Engine() = default;

    // Serves one run at a time; the run never changes the loaded model.
    virtual lib::Result<std::vector<Word>> transcribe_with_progress(std::span<const float> samples,
                                                                    const ProgressFn& progress) = 0;

    lib::Result<std::vector<Word>> transcribe(std::span<const float> samples) {
        return transcribe_with_progress(samples, [](const std::vector<Word>&, float) { return true; });
    }
};

using EnginePtr = std::unique_ptr<Engine>;

}  // namespace asr
