/*
 * Finds pauses in audio and joins timed words into lines by speaker. find_pauses measures
 * high-passed 512-sample frames against a noise floor and reports times in seconds from the start
 * of its samples. assemble_utterances asks speaker_at for the speaker of each word and
 * ends_sentence about the word before it, then either extends the last line or starts a new one.
 * The functions keep no state between calls.
 */
#include "pipeline/assembly.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pipeline {
namespace {

constexpr std::size_t kFrame = 512;
constexpr double kRate = asr::kSampleRate;
constexpr std::size_t kFloorEvery = 156;
constexpr float kMinPause = 0.8f;
constexpr float kMaxGap = 0.4f;
constexpr float kProbe = 0.1f;

bool strip_suffix(std::string_view& text, std::string_view suffix) {
    if (!text.ends_with(suffix)) return false;
    text.remove_suffix(suffix.size());
    return true;
}

}  // namespace

std::vector<Pause> find_pauses(std::span<const float> samples) {
    std::vector<Pause> pauses;
    double floor = 0.005;
    double minimum = std::numeric_limits<double>::infinity();
    std::size_t frames = 0;
    bool speech = false;
    std::size_t quiet = 0;
    std::optional<double> open;
    float x_prev = 0.0f, y_prev = 0.0f;
    std::size_t done = 0;
    while (done < samples.size()) {
        const std::size_t n = std::min(kFrame, samples.size() - done);
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const float x = samples[done + i];
            const float y = 0.955f * (y_prev + x - x_prev);
            sum += static_cast<double>(y) * y;
            x_prev = x;
            y_prev = y;
        }
        done += n;
        const double level = std::sqrt(sum / static_cast<double>(n));
        const double elapsed = static_cast<double>(done) / kRate;
        // Speech is latched: once one frame is loud enough it stays true, so leading silence is
        // not a pause but later silence can be.
        if (!speech) {
            speech = level >= std::max(4.0 * floor, 0.012);
        } else if (level < std::max(2.0 * floor, 0.005)) {
            ++quiet;
            // open is the start of the first quiet frame. If frame 100 is that frame, elapsed is
            // 3.2 s and open becomes 3.2 - 0.032 = 3.168 s.
            if (!open) open = std::max(0.0, elapsed - static_cast<double>(quiet * kFrame) / kRate);
        } else {
            quiet = 0;
            if (open) {
                // elapsed already includes the loud frame that broke the quiet, so the pause ends
                // at the end of that frame.
                if (elapsed - *open >= kMinPause)
                    pauses.push_back({static_cast<float>(*open), static_cast<float>(elapsed)});
                open.reset();
            }
        }
        minimum = std::min(minimum, level);
        if (++frames % kFloorEvery == 0) {
            floor = std::max(minimum, 0.00001);
            minimum = std::numeric_limits<double>::infinity();
        }
    }
    const double total = static_cast<double>(done) / kRate;
    // Audio that ends while still quiet has no loud frame to close the pause, so it is closed here
    // at the total length.
    if (open && total - *open >= kMinPause) pauses.push_back({static_cast<float>(*open), static_cast<float>(total)});
    return pauses;
}

std::optional<std::size_t> speaker_at(float word_start, std::span<const diar::Segment> turns) {
    if (turns.empty()) return std::nullopt;
    const float p = word_start + kProbe;
    for (const auto& t : turns)
        if (t.start <= p && p < t.end) return t.speaker;
    const diar::Segment* nearest = nullptr;
    float best = std::numeric_limits<float>::infinity();
    for (const auto& t : turns) {
        // No turn holds p here, so it lies before or after each one. For p = 2.0 and turns 0–1.5
        // and 2.2–3.0 the distances are 0.5 and 0.2, and the second turn wins.
        const float d = t.start > p ? t.start - p : p - t.end;
        if (!nearest || d < best) {
            nearest = &t;
            best = d;
        }
    }
    return nearest->speaker;
}

bool ends_sentence(std::string_view text) {
    std::string_view rest = text;
    while (strip_suffix(rest, "\"") || strip_suffix(rest, "\u00BB") || strip_suffix(rest, ")")) {
    }
    const bool closes = rest.ends_with(".") || rest.ends_with("!") || rest.ends_with("?") || rest.ends_with("\u2026");
    // Full stops are counted in the untrimmed word: "end.)" has one and closes a sentence, while
    // "e.g." and "..." have more and do not.
    return closes && std::count(text.begin(), text.end(), '.') <= 1;
}

std::vector<transcript::Utterance> assemble_utterances(std::span<const asr::Word> words,
                                                       std::span<const diar::Segment> turns,
                                                       std::span<const Pause> pauses) {
    std::vector<transcript::Utterance> lines;
    // A view into the text of the caller's word, not a copy; it stays valid because the loop walks
    // words by reference.
    std::string_view previous_text;
    float previous_end = 0.0f;
    for (const auto& w : words) {
        const auto speaker = speaker_at(w.start, turns);
        const float gap = w.start - previous_end;
        bool boundary = gap > kMaxGap || ends_sentence(previous_text);
        if (!boundary) {
            for (const auto& p : pauses) {
                const float overlap = std::min(p.end, w.start) - std::max(p.start, previous_end);
                if (overlap >= kMinPause) boundary = true;
            }
        }
        bool same = false;
        if (!lines.empty()) {
            const auto& last = lines.back().speaker;
            // A line without a speaker is continued only when there are no turns at all.
            same = last ? speaker && *speaker == *last : turns.empty();
        }
        // A word whose end lies before its start is treated as having zero length, so previous_end
        // cannot fall behind that start.
        const float end = std::max(w.end, w.start);
        if (lines.empty() || boundary || !same) {
            lines.push_back({w.start, end, speaker, w.text});
        } else {
            auto& line = lines.back();
            line.text += ' ';
            line.text += w.text;
            line.end = std::max(line.end, end);
        }
        previous_text = w.text;
        previous_end = end;
    }
    return lines;
}

}  // namespace pipeline
