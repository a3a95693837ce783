#pragma once
// Cuts a 16 kHz mono stream into phrases: a phrase opens on a block loud above
// the noise floor and closes after 0.55 s of quiet or at 20 s.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace phrases {

inline constexpr std::size_t kMinPhraseSamples = 5600;    // 0.35 s
inline constexpr std::size_t kMaxPhraseSamples = 320000;  // 20 s

struct PhraseSegmenter {
    PhraseSegmenter() { samples.reserve(64000); }

    std::vector<float> samples;
    std::uint64_t block_count = 0;
    std::uint64_t floor_window = 156;
    std::uint64_t quiet_blocks = 0;
    float floor = 0.005f;
    float window_min = std::numeric_limits<float>::max();
    float prev_in = 0.0f;
    float prev_out = 0.0f;
    bool in_phrase = false;
    bool collecting = false;
};

// Pushes one block (512 samples by the callers' convention); a finished
// phrase when this block ended one.
std::optional<std::vector<float>> segment_push(PhraseSegmenter& segmenter, std::span<const float> block);

// Takes the pending samples out (a pause, the end); they are a phrase when
// they last at least 0.35 s. The floor and the phrase state stay.
std::optional<std::vector<float>> flush(PhraseSegmenter& segmenter);

}  // namespace phrases
