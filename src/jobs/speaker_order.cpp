#include "jobs/speaker_order.h"

#include <optional>
#include <vector>

namespace jobs {

void number_speakers_by_appearance(Transcript& result) {
    const std::size_t count = result.centroids.size();
    // Lines naming a voice the result does not have: no order to trust, leave it.
    for (const auto& line : result.utterances)
        if (line.speaker && *line.speaker >= count) return;
    std::vector<std::optional<std::size_t>> order(count);
    std::size_t next = 0;
    const auto meet = [&](std::size_t old) {
        if (!order[old]) order[old] = next++;
    };
    if (result.me && *result.me < count) meet(*result.me);
    for (const auto& line : result.utterances)
        if (line.speaker) meet(*line.speaker);
    // Voices without a line keep their relative order after the heard ones.
    for (std::size_t old = 0; old < count; ++old) meet(old);

    for (auto& line : result.utterances)
        if (line.speaker) line.speaker = *order[*line.speaker];
    std::vector<Embedding> voices(count);
    for (std::size_t old = 0; old < count; ++old) voices[*order[old]] = std::move(result.centroids[old]);
    result.centroids = std::move(voices);
    if (result.me && *result.me < count) result.me = static_cast<std::uint32_t>(*order[*result.me]);
}

}  // namespace jobs
