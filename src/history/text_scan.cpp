#include "history/text_scan.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace history {
namespace {

// How well a byte sorts out places: lead bytes of Cyrillic letters and spaces
// are found nearly everywhere in a transcript.
int rarity(unsigned char byte) {
    if (byte == 0xD0 || byte == 0xD1) return 0;
    return byte == ' ' ? 1 : 2;
}

}  // namespace

ScanQuery scan_query(std::string text) {
    ScanQuery query{std::move(text)};
    const auto& t = query.text;
    int best = -1;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (rarity(static_cast<unsigned char>(t[i])) > best) {
            best = rarity(static_cast<unsigned char>(t[i]));
            query.first_probe = i;
        }
    // The second as far from the first as a byte of its rarity allows.
    best = -1;
    query.second_probe = query.first_probe;
    for (std::size_t i = t.size(); i-- > 0;)
        if (i != query.first_probe && rarity(static_cast<unsigned char>(t[i])) > best) {
            best = rarity(static_cast<unsigned char>(t[i]));
            query.second_probe = i;
        }
    return query;
}

bool holds_query(std::string_view text, const ScanQuery& query) {
    const std::string& wanted = query.text;
    if (wanted.size() > text.size()) return false;
    if (wanted.size() < 2) return wanted.empty() || ::memchr(text.data(), wanted[0], text.size()) != nullptr;
    const char* data = text.data();
    const std::size_t starts = text.size() - wanted.size() + 1;  // places the query can begin at
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(wanted[query.first_probe]);
    const __m128i second = _mm_set1_epi8(wanted[query.second_probe]);
    for (; at + 16 <= starts; at += 16) {
        const auto* a = reinterpret_cast<const __m128i*>(data + at + query.first_probe);
        const auto* b = reinterpret_cast<const __m128i*>(data + at + query.second_probe);
        auto both = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(a), first), _mm_cmpeq_epi8(_mm_loadu_si128(b), second))));
        for (; both; both &= both - 1)
            if (::memcmp(data + at + static_cast<unsigned>(__builtin_ctz(both)), wanted.data(), wanted.size()) == 0)
                return true;
    }
#endif
    return ::memmem(data + at, text.size() - at, wanted.data(), wanted.size()) != nullptr;
}

}  // namespace history
