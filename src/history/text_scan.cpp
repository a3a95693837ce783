#include "history/text_scan.h"

#include <string.h>

#include <array>
#include <cstdint>

#include "lib/text.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace history {
namespace {

constexpr char32_t kBlockFirst = 0x400;     // the basic Cyrillic block...
constexpr unsigned char kBlockByte = 0x80;  // ...as 0x80–0xDF
constexpr char32_t kBlockSize = 0x60;
constexpr unsigned char kOtherLead = 0xFF;   // any other character: this, then
constexpr unsigned char kDigitFirst = 0xE0;  // five digits 0xE0–0xFE of its value
constexpr unsigned kDigitBase = 31;
constexpr int kDigits = 5;
constexpr char32_t kRawByte = 0x110000;  // value of a malformed byte b: kRawByte + b

constexpr std::size_t kOtherBytes = 1 + kDigits;

// Writes the lead and digits of a character outside the block at `out`.
void put_other(char* out, std::uint32_t value) {
    out[0] = static_cast<char>(kOtherLead);
    for (int d = kDigits; d >= 1; --d, value /= kDigitBase)
        out[d] = static_cast<char>(kDigitFirst + value % kDigitBase);
}

// How well a byte of the scan's form sorts out places: the higher, the fewer
// places hold it in a transcript.
std::array<unsigned char, 256> rarities() {
    std::array<unsigned char, 256> rarity;
    rarity.fill(40);  // characters outside the block, their digits, other letters of the block
    for (unsigned b = 0; b < 0x80; ++b) rarity[b] = 30;
    rarity[' '] = 0;
    rarity[','] = rarity['.'] = 1;
    // Letters from the most frequent in speech to the least.
    const std::u32string_view russian = U"оеаинтсрвлкмдпуяыьгзбчйхжшюцщэфъё";
    for (std::size_t i = 0; i < russian.size(); ++i)
        rarity[kBlockByte + (russian[i] - kBlockFirst)] = static_cast<unsigned char>(1 + i);
    const std::string_view english = "etaoinshrdlcumwfgypbvkjxqz";
    for (std::size_t i = 0; i < english.size(); ++i)
        rarity[static_cast<unsigned char>(english[i])] = static_cast<unsigned char>(1 + i);
    return rarity;
}

int rarity(char byte) {
    static const auto table = rarities();
    return table[static_cast<unsigned char>(byte)];
}

#if defined(__x86_64__)
// Asked while the program's globals are set up, so the feature table is filled first.
const bool has_ssse3 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();

// Shuffle indices that pack the kept bytes of eight to the front, for each
// mask of kept bytes.
struct PackTable {
    alignas(8) unsigned char index[256][8];
    PackTable() {
        for (unsigned mask = 0; mask < 256; ++mask) {
            unsigned char n = 0;
            for (unsigned char bit = 0; bit < 8; ++bit)
                if (mask & (1u << bit)) index[mask][n++] = bit;
            while (n < 8) index[mask][n++] = 0x80;  // zero
        }
    }
};
const PackTable pack_table;

// Sixteen bytes of ASCII and the block's two-byte letters at once, where the
// processor has SSSE3's shuffle. Returns how many text bytes it took
// (0 when the sixteen hold anything else, or a letter that goes on past them
// as their first) and adds the bytes written to `at`; `in` has 16 bytes and
// `out` room for 16.
__attribute__((target("ssse3"))) std::size_t pack_16(const unsigned char* in, char* out, std::size_t& at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const auto mask_of = [](__m128i bytes) { return static_cast<unsigned>(_mm_movemask_epi8(bytes)); };
    const __m128i is_d1 = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xD1)));
    const unsigned lead = mask_of(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFE))),
                                                 _mm_set1_epi8(static_cast<char>(0xD0))));
    const unsigned high = mask_of(v);
    const unsigned follows = mask_of(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))),
                                                    _mm_set1_epi8(static_cast<char>(0x80))));
    const unsigned below_a0 = mask_of(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xE0))),
                                                     _mm_set1_epi8(static_cast<char>(0x80))));
    const unsigned inner_lead = lead & 0x7FFF;  // a lead in the last place is left for the next step
    const unsigned seconds = inner_lead << 1;
    const unsigned d1_seconds = (mask_of(is_d1) & 0x7FFF) << 1;
    if ((high & ~lead) != seconds || (seconds & ~follows) || (d1_seconds & ~below_a0)) return 0;
    const std::size_t taken = (lead & 0x8000) ? 15 : 16;
    // After 0xD1 the letter's byte moves up by 0x40; leads are dropped.
    const __m128i letters = _mm_add_epi8(v, _mm_slli_si128(_mm_and_si128(is_d1, _mm_set1_epi8(0x40)), 1));
    const unsigned kept = ~lead & 0xFFFF;
    const auto eight = [](const unsigned char* at) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)); };
    const __m128i order = _mm_unpacklo_epi64(eight(pack_table.index[kept & 0xFF]), eight(pack_table.index[kept >> 8]));
    const __m128i packed = _mm_shuffle_epi8(letters, _mm_add_epi8(order, _mm_set_epi64x(0x0808080808080808, 0)));
    const unsigned low_count = static_cast<unsigned>(__builtin_popcount(kept & 0xFF));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at + low_count), _mm_srli_si128(packed, 8));
    at += static_cast<std::size_t>(__builtin_popcount(kept));
    return taken;
}
#endif

}  // namespace

// Both run over every row of a long history when its index is read or written,
// so the two-byte letters of the block take a path of their own: U+0400–U+043F
// are 0xD0 0x80–0xBF, U+0440–U+045F are 0xD1 0x80–0x9F.
std::string scan_text(std::string_view text) {
    // Never longer than the text but for characters outside the block; the
    // room left always holds the rest at one byte a byte.
    std::string out(text.size(), '\0');
    std::size_t at = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
#if defined(__x86_64__)
        if (has_ssse3 && i + 16 <= size)
            if (const std::size_t taken = pack_16(in + i, out.data(), at)) {
                i += taken;
                continue;
            }
#endif
        // Without branches for ASCII and the block: in speech they alternate
        // at every word, and a branch on them would be guessed wrong as often.
        const unsigned char byte = in[i];
        const unsigned char next = i + 1 < size ? in[i + 1] : 0;
        const bool block = ((byte | 1) == 0xD1) & ((next & 0xC0) == 0x80) & ((byte == 0xD0) | (next < 0xA0));
        if ((byte < 0x80) | block) [[likely]] {
            out[at++] = static_cast<char>(block ? next + ((byte & 1) << 6) : byte);
            i += 1 + block;
            continue;
        }
        char32_t point = 0;
        std::size_t length = text::decode_one(text, i, point);
        if (length == 0) {
            point = kRawByte + byte;
            length = 1;
        }
        i += length;
        if (out.size() < at + kOtherBytes + (size - i)) out.resize(at + kOtherBytes + (size - i) + size / 16);
        put_other(&out[at], point);
        at += kOtherBytes;
    }
    out.resize(at);
    return out;
}

std::string plain_text(std::string_view scanned) {
    std::string out(scanned.size() * 2, '\0');  // no byte gives more than two
    std::size_t at = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(scanned.data());
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        const unsigned char byte = in[i];
        if (byte < kBlockByte + kBlockSize) [[likely]] {
            // ASCII in one byte, the block's letters in two, without a branch.
            const bool letter = byte >= kBlockByte;
            out[at] = static_cast<char>(letter ? 0xD0 | ((byte >> 6) & 1) : byte);
            out[at + 1] = static_cast<char>(byte & 0xBF);
            at += 1 + letter;
        } else if (byte == kOtherLead && i + kDigits < scanned.size()) {
            std::uint32_t value = 0;
            for (int d = 0; d < kDigits; ++d) value = value * kDigitBase + (in[++i] - kDigitFirst);
            std::string piece;
            if (value >= kRawByte)
                piece = static_cast<char>(value - kRawByte);
            else
                text::append_utf8(piece, value);
            out.replace(at, piece.size(), piece);
            at += piece.size();
        }
    }
    out.resize(at);
    return out;
}

namespace {

// The two probes of `query.text`, by the rarity of each of its bytes.
template <class Rarity>
void set_probes(ScanQuery& query, Rarity rarity_at) {
    const auto& t = query.text;
    int best = -1;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (rarity_at(i) > best) {
            best = rarity_at(i);
            query.first_probe = i;
        }
    // The second: the rarest of the rest, the last of its rarity.
    best = -1;
    query.second_probe = query.first_probe;
    for (std::size_t i = t.size(); i-- > 0;)
        if (i != query.first_probe && rarity_at(i) > best) {
            best = rarity_at(i);
            query.second_probe = i;
        }
}

}  // namespace

ScanQuery scan_query(std::string_view text) {
    ScanQuery query{scan_text(text)};
    const std::string& t = query.text;
    set_probes(query, [&t](std::size_t i) { return rarity(t[i]); });
    return query;
}

ScanQuery utf8_query(std::string_view text) {
    ScanQuery query{std::string(text)};
    const std::string& t = query.text;
    // A letter of the block is its lead (0xD0 or 0xD1, in every letter) and a
    // second byte that, in lower-case text, tells it apart: rated as the
    // letter is in the scan's form.
    set_probes(query, [&t](std::size_t i) {
        const auto byte = static_cast<unsigned char>(t[i]);
        if ((byte | 1) == 0xD1) return 0;
        const auto lead = i ? static_cast<unsigned char>(t[i - 1]) : 0;
        if ((lead | 1) == 0xD1 && (byte & 0xC0) == 0x80) return rarity(static_cast<char>(byte + ((lead & 1) << 6)));
        return rarity(t[i]);
    });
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
