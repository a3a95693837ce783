#include "calls/far_side.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "logs/log.h"

namespace calls {
namespace {

constexpr float kHeardSeconds = 2.0f;

}  // namespace

void check_other_side_silent(std::vector<LivePhrase>& phrases, std::vector<diar::PhraseVoice>& voices, bool is_call) {
    if (phrases.empty()) return;
    float far = 0.0f;
    for (const auto& p : phrases)
        if (!is_mine(p)) far += std::max(p.end - p.start, 0.0f);
    if (std::none_of(phrases.begin(), phrases.end(), is_mine)) return;
    // A far value that is not a number still drops the fragments.
    if (far >= kHeardSeconds || far == 0.0f) return;

    std::vector<std::optional<std::uint64_t>> renumbered(phrases.size());
    std::vector<LivePhrase> kept;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        if (!is_mine(phrases[i])) continue;
        renumbered[i] = kept.size();
        kept.push_back(std::move(phrases[i]));
    }
    std::vector<diar::PhraseVoice> kept_voices;
    for (auto& v : voices) {
        if (v.index >= renumbered.size() || !renumbered[v.index]) continue;
        v.index = *renumbered[v.index];
        kept_voices.push_back(std::move(v));
    }
    const std::size_t dropped = phrases.size() - kept.size();
    phrases = std::move(kept);
    voices = std::move(kept_voices);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(far));
    const std::string count = std::to_string(dropped);
    if (is_call)
        logs::info(std::string("созвон: собеседника не слышно (") + seconds + "с) — " + count +
                   " обрывок дальней стороны выброшен");
    else
        logs::info(std::string("запись экрана: в звуке компьютера почти нет речи (") + seconds + "с) — " + count +
                   " обрывок выброшен");
}

}  // namespace calls
