/*
 * Decodes, checks, trims, cuts and changes the case of UTF-8 text held in plain strings. Strict
 * reading rests on decode_one, whose 0 for a malformed sequence each caller turns into its own
 * answer: a failure, an offset, an escape or a stop. The counting and cutting helpers only look
 * for bytes that are not continuation bytes, so they expect valid input. Unicode case and letter
 * classes come from glib, with a quicker path for common lower-casing.
 */
#include "lib/text.h"

#include <glib.h>

#include <algorithm>

namespace text {

// Needs i < s.size(). On 0 the output is left unset, so callers must test the length before they
// read the code point.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len;
    char32_t cp;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else
        return 0;
    // Checked before the loop below, which would otherwise read past the end of a sequence cut
    // short.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: D0 96 gives 0x10, then 0x10 << 6 | 0x16 = U+0416.
        cp = (cp << 6) | (b & 0x3F);
    }
    // The smallest code point that needs each length, indexed by length. C0 AF decodes to 0x2F,
    // below 0x80, and is refused as overlong.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return len;
}

std::optional<std::vector<char32_t>> decode_utf8(std::string_view s) {
    std::vector<char32_t> out;
    // There are never more code points than bytes, so the vector does not grow again.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        const std::size_t n = decode_one(s, i, cp);
        if (n == 0) return std::nullopt;
        out.push_back(cp);
        i += n;
    }
    return out;
}

std::size_t first_invalid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        const std::size_t n = decode_one(s, i, cp);
        if (n == 0) return i;
        i += n;
    }
    return s.size();
}

// The size can only come back when no malformed sequence was found; an empty string is valid.
bool is_valid_utf8(std::string_view s) { return first_invalid_utf8(s) == s.size(); }

std::string escape_bytes(std::string_view s, std::size_t limit) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        // The limit counts input bytes and is tested between characters: with 40, a two-byte
        // character starting at byte 39 is still kept whole.
        if (i >= limit) return out + "…";
        char32_t cp;
        const std::size_t n = decode_one(s, i, cp);
        if (n == 0 || cp < 0x20 || cp == 0x7F) {
            const auto byte = static_cast<unsigned char>(s[i]);
            out += "\\x";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0xF];
            // Only one byte is skipped after a fault, so a good character right behind it is still
            // read.
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

bool is_unicode_space(char32_t c) {
    // The Unicode White_Space property.
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // The range stops before U+200B, the zero width space, which does not have the
            // property.
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string trim(std::string_view s) {
    std::size_t begin = 0, end = s.size();
    while (begin < end) {
        char32_t cp;
        const std::size_t n = decode_one(s, begin, cp);
        if (n == 0 || !is_unicode_space(cp)) break;
        begin += n;
    }
    while (end > begin) {
        // Steps back over continuation bytes to find where the last character starts, never before
        // begin.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        char32_t cp;
        const std::size_t n = decode_one(s, start, cp);
        // The character must end exactly at end: in a space followed by a stray 0x80, decoding
        // gives one byte out of two and trimming stops there.
        if (n == 0 || start + n != end || !is_unicode_space(cp)) break;
        end = start;
    }
    return std::string(s.substr(begin, end - begin));
}

// Counts every byte that is not a continuation byte, which equals the number of characters only in
// valid UTF-8.
std::size_t codepoint_count(std::string_view s) {
    return static_cast<std::size_t>(
            std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    // Bytes of multi-byte characters are 0x80 or above and fall outside the range, so UTF-8 text
    // stays intact.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {
// Takes ownership of a string glib allocated: copies it up to its zero byte and releases it with
// g_free. The pointer must not be null.
std::string take_gchar(gchar* owned) {
    std::string out(owned);
    g_free(owned);
    return out;
}
}  // namespace

std::string make_valid(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    return take_gchar(g_utf8_make_valid(s.data(), static_cast<gssize>(s.size())));
}

namespace {

// Latin and Russian text, most of what the history lower-cases (hundreds of
// megabytes at a rebuild of its index), through the fixed mapping of those
// letters, where glib looks up the case of each letter; nothing for any
// other text. "I" and "J" are left to glib, which lowers them otherwise in
// some locales, and so is a zero byte, where glib stops.
std::optional<std::string> lower_latin_cyrillic(std::string_view s) {
    std::string out(s);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (b == 0 || b == 'I' || b == 'J') return std::nullopt;
        if (b < 0x80) {
            if (b >= 'A' && b <= 'Z') out[i] = static_cast<char>(b + ('a' - 'A'));
            continue;
        }
        // A lead byte at the very end has no partner to read, and letters outside these two lead
        // bytes need glib's tables.
        if (i + 1 == out.size() || (b != 0xD0 && b != 0xD1)) return std::nullopt;
        const auto c = static_cast<unsigned char>(out[i + 1]);
        if (b == 0xD0 && c >= 0x80 && c <= 0x8F) {  // U+0400..U+040F to U+0450..U+045F
            out[i] = static_cast<char>(0xD1);
            // U+0401, D0 81, becomes D1 91, which is U+0451; the lead byte changes because the
            // lower-case letter lies past U+043F.
            out[i + 1] = static_cast<char>(c + 0x10);
        } else if (b == 0xD0 && c >= 0x90 && c <= 0x9F) {  // U+0410..U+041F to U+0430..U+043F
            out[i + 1] = static_cast<char>(c + 0x20);
        } else if (b == 0xD0 && c >= 0xA0 && c <= 0xAF) {  // U+0420..U+042F to U+0440..U+044F
            // The second byte goes down while the lead goes up: U+0420, D0 A0, becomes D1 80,
            // which is U+0440.
            out[i] = static_cast<char>(0xD1);
            out[i + 1] = static_cast<char>(c - 0x20);
        } else if (!(b == 0xD0 && c >= 0xB0 && c <= 0xBF) && !(b == 0xD1 && c >= 0x80 && c <= 0x9F)) {
            return std::nullopt;  // not U+0430..U+045F, lower-case already
        }
        // Passes the second byte of the pair; the loop's own step passes the first.
        ++i;
    }
    return out;
}

}  // namespace

std::string lower(std::string_view s) {
    // One unsuitable byte discards the partial result, and glib lowers the whole text from the
    // start.
    if (auto plain = lower_latin_cyrillic(s)) return std::move(*plain);
    return take_gchar(g_utf8_strdown(s.data(), static_cast<gssize>(s.size())));
}

std::string upper_first(std::string_view s) {
    if (s.empty()) return {};
    // glib takes the step from the lead byte alone, so it may point past a character cut short;
    // the min calls below keep both pieces inside the text.
    const char* next = g_utf8_next_char(s.data());
    const auto first = static_cast<std::size_t>(next - s.data());
    return take_gchar(g_utf8_strup(s.data(), static_cast<gssize>(std::min(first, s.size())))) +
           std::string(s.substr(std::min(first, s.size())));
}

bool is_alphabetic(char32_t c) { return g_unichar_isalpha(static_cast<gunichar>(c)); }

bool is_letter_or_number(char32_t c) {
    // glib's letter test leaves numbers out, so the category decides them: "½" and "Ⅷ" pass as
    // well as "5".
    if (g_unichar_isalpha(c)) return true;
    switch (g_unichar_type(c)) {
        case G_UNICODE_DECIMAL_NUMBER:
        case G_UNICODE_LETTER_NUMBER:
        case G_UNICODE_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

bool is_lower(char32_t c) { return g_unichar_islower(static_cast<gunichar>(c)); }

// Expects a code point up to U+10FFFF that is not a surrogate, since neither is checked. U+0416
// takes the two-byte branch: 0xC0 | 0x10 and 0x80 | 0x16 give D0 96.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string encode_utf8(std::u32string_view points) {
    std::string out;
    for (const char32_t c : points) append_utf8(out, c);
    return out;
}

std::string first_chars(std::string_view s, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < s.size() && seen < count; ++seen) {
        // Steps over one lead byte, then its continuation bytes, so the cut falls between
        // characters; a count of 0 gives an empty string.
        ++at;
        while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
    }
    return std::string(s.substr(0, at));
}

std::string hex(const unsigned char* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Sized up front, since each byte fills exactly two places: 0x0F at index 1 writes '0' at 2
    // and 'f' at 3.
    std::string out(count * 2, '0');
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    return out;
}

}  // namespace text
