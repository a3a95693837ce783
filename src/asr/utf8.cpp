/*
 * Walks UTF-8 text one character at a time to repair it, trim it and split it into words.
 * decode_lossy turns arbitrary bytes into well-formed text; trim_start_space and split_space share
 * next_char, which reports a malformed sequence as length 0, and each decides for itself what to
 * do then. The functions keep no state between calls.
 */
#include "asr/utf8.h"

#include "lib/text.h"

namespace asr {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at s[i] with its code point, or 0.
std::size_t next_char(std::string_view s, std::size_t i, char32_t& cp) {
    // The caller must ensure i < s.size(), because head[0] is read unchecked. The window of four
    // bytes is the longest UTF-8 sequence.
    const std::string_view one = s.substr(i, 4);
    const std::string_view head = one.substr(0, 1);
    const auto b0 = static_cast<unsigned char>(head[0]);
    // The lead byte only proposes a length. Overlong forms and surrogates can pass this test and
    // are left for decode_utf8 to refuse.
    std::size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || len > one.size()) return 0;
    const auto decoded = text::decode_utf8(one.substr(0, len));
    if (!decoded || decoded->size() != 1) return 0;
    // cp is written only on success, so callers test the returned length before they read it.
    cp = (*decoded)[0];
    return len;
}

}  // namespace

std::string trim_start_space(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        const std::size_t n = next_char(s, i, cp);
        if (n == 0 || !text::is_unicode_space(cp)) break;
        i += n;
    }
    return std::string(s.substr(i));
}

std::string decode_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            out += static_cast<char>(b0);
            ++i;
            continue;
        }
        std::size_t need;
        // The second byte's range narrows for four lead bytes: E0 and F0 would otherwise admit
        // overlong forms, ED surrogates, and F4 code points above U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b0 >= 0xC2 && b0 <= 0xDF)
            need = 1;
        else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            out += kReplacement;  // a byte that never starts a character
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::size_t got = 0;
        // Stops at the first byte that does not fit and leaves it unconsumed. For E2 82 41, 82
        // fits and 41 does not, so one U+FFFD replaces two bytes and the loop resumes at 41,
        // giving "A". For ED A0 80, A0 is refused at once and each of the three bytes yields its
        // own U+FFFD.
        while (got < need && j < bytes.size()) {
            const auto b = static_cast<unsigned char>(bytes[j]);
            const bool ok = got == 0 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
            if (!ok) break;
            ++got;
            ++j;
        }
        if (got == need)
            out.append(bytes.substr(i, j - i));
        else
            out += kReplacement;  // the maximal subpart i..j, then go on at j
        i = j;
    }
    return out;
}

std::vector<std::string> split_space(std::string_view s) {
    std::vector<std::string> words;
    std::string current;
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        std::size_t n = next_char(s, i, cp);
        if (n == 0) {  // not expected after decode_lossy; keep the byte
            current += s[i++];
            continue;
        }
        if (text::is_unicode_space(cp)) {
            // The move leaves current in an unspecified state, so the clear below is needed before
            // the next word is gathered.
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            current.append(s.substr(i, n));
        }
        i += n;
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

}  // namespace asr
