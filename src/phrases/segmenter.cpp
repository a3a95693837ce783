/*
 * Each block runs through a first-order high-pass filter, and its RMS level is compared with a
 * noise floor while the unfiltered samples are gathered. All state lives in the caller's
 * PhraseSegmenter, so the blocks of one stream must be pushed in order. flush empties the same
 * buffer but leaves in_phrase set, so the next block goes on collecting without a new loud start.
 */
#include "phrases/segmenter.h"

#include <algorithm>
#include <cmath>

namespace phrases {
namespace {

constexpr std::size_t kBlock = 512;
constexpr double kRate = 16000.0;
constexpr double kQuietEndSec = 0.55;

std::vector<float> take(PhraseSegmenter& s) {
    std::vector<float> out;
    out.swap(s.samples);
    s.collecting = false;
    return out;
}

}  // namespace

std::optional<std::vector<float>> segment_push(PhraseSegmenter& s, std::span<const float> block) {
    double energy = 0.0;
    for (const float x : block) {
        const float y = 0.955f * (s.prev_out + x - s.prev_in);
        s.prev_in = x;
        s.prev_out = y;
        energy += static_cast<double>(y) * static_cast<double>(y);
    }
    const auto r = static_cast<float>(std::sqrt(energy / static_cast<double>(std::max<std::size_t>(block.size(), 1))));
    if (r < s.window_min) s.window_min = r;
    s.block_count += 1;
    // At 512 samples a block, 156 blocks span 4.992 s; the floor then becomes the quietest level
    // of that window.
    if (s.block_count >= s.floor_window) {
        s.floor = std::max(s.window_min, 0.00001f);
        s.window_min = std::numeric_limits<float>::max();
        s.block_count = 0;
    }
    if (s.in_phrase) {
        if (r < std::max(2.0f * s.floor, 0.005f))
            s.quiet_blocks += 1;
        else
            s.quiet_blocks = 0;
        s.collecting = true;
    } else {
        if (!(r >= std::max(4.0f * s.floor, 0.012f))) return std::nullopt;
        s.in_phrase = true;
        s.collecting = true;
        s.quiet_blocks = 0;
    }
    s.samples.insert(s.samples.end(), block.begin(), block.end());
    // 18 quiet blocks are needed: 18 × 512 / 16000 = 0.576 s, while 17 give only 0.544 s.
    if (static_cast<double>(s.quiet_blocks * kBlock) / kRate >= kQuietEndSec) {
        auto phrase = take(s);
        s.in_phrase = false;
        s.quiet_blocks = 0;
        // After a flush the remaining quiet may be short: 8 blocks hold 4096 samples and are
        // dropped.
        if (phrase.size() < kMinPhraseSamples) return std::nullopt;
        return phrase;
    }
    if (s.samples.size() >= kMaxPhraseSamples) {
        auto phrase = take(s);
        s.in_phrase = false;
        s.quiet_blocks = 0;
        return phrase;
    }
    return std::nullopt;
}

std::optional<std::vector<float>> flush(PhraseSegmenter& s) {
    if (!s.collecting) return std::nullopt;
    auto phrase = take(s);
    if (phrase.size() < kMinPhraseSamples) return std::nullopt;
    return phrase;
}

}  // namespace phrases
