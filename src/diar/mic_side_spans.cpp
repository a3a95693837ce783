/*
 * Filters the call record's phrases by side and passes their bounds on as stored, leaving them
 * unsorted and unjoined for join_owner_spans.
 */
#include "diar/mic_side_spans.h"

#include "store/call_voices.h"

namespace callvoices {

std::vector<diar::Span> mic_side_spans(const std::filesystem::path& media) {
    std::vector<diar::Span> spans;
    const auto record = load(media);
    if (!record) return spans;
    for (const auto& phrase : record->phrases)
        if (phrase.side == "me") spans.push_back({phrase.start, phrase.end});
    return spans;
}

}  // namespace callvoices
