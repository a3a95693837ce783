/*
 * Renders utterances as text lines, with an optional time and an optional speaker name before the
 * trimmed words. Blank utterances are dropped, so the result can be shorter than the input and a
 * line's index need not match its utterance's.
 */
#include "llm_run/transcript_text.h"

#include <cmath>
#include <cstdio>

#include "lib/text.h"

namespace llm_run {
namespace {

std::string time_part(float start) {
    // NaN, infinite and negative starts become 0 before the integer cast, which is undefined for
    // them. Fractions are cut, not rounded: 59.9 prints as [00:59].
    const double s = std::isfinite(start) && start > 0 ? std::trunc(static_cast<double>(start)) : 0.0;
    const auto secs = static_cast<unsigned long long>(s);
    char out[64];
    // Hours appear only from 3600 on: 3599 gives [59:59], 3661 gives [01:01:01].
    if (secs < 3600)
        std::snprintf(out, sizeof out, "[%02llu:%02llu] ", secs / 60, secs % 60);
    else
        std::snprintf(out, sizeof out, "[%02llu:%02llu:%02llu] ", secs / 3600, secs % 3600 / 60, secs % 60);
    return out;
}

}  // namespace

std::optional<std::string> transcript_line(const transcript::Utterance& utterance,
                                           const std::vector<std::string>& names, bool timestamps, bool speakers) {
    const std::string words = text::trim(utterance.text);
    if (words.empty()) return std::nullopt;
    std::string line = timestamps ? time_part(utterance.start) : std::string();
    if (speakers && utterance.speaker) {
        const std::size_t i = *utterance.speaker;
        // Speaker indexes start at 0 but the fallback label at 1: index 2 with two names gives
        // "Спикер 3".
        line += (i < names.size() ? names[i] : "Спикер " + std::to_string(i + 1)) + ": ";
    }
    return line + words;
}

std::vector<std::string> transcript_text(const std::vector<transcript::Utterance>& utterances,
                                         const std::vector<std::string>& names, bool timestamps, bool speakers) {
    std::vector<std::string> lines;
    for (const auto& u : utterances)
        if (auto line = transcript_line(u, names, timestamps, speakers)) lines.push_back(std::move(*line));
    return lines;
}

}  // namespace llm_run
