/*
 * Converts bytes to base64 text and back, three bytes to four characters at a time through a
 * 24-bit number. The encoder indexes the alphabet table, while the decoder reverses it by
 * character ranges in base64_sextet(), so the two must change together. Decoding accepts only what
 * the encoder can produce; anything else gives an error and no partial output.
 */
#include "lib/base64.h"

#include <array>

namespace lib {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One byte fills two characters, the second padded with four zero bits: "M" (0x4D) splits into
    // 19 and 16, giving "TQ==".
    if (rest == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned v =
                (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

lib::Result<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return lib::fail("base64: длина не кратна четырём");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::array<int, 4> s{};
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // "=" counts as padding only in the last two places of the final group; earlier it
            // reaches base64_sextet() and fails as an invalid character.
            if (c == '=' && last && k >= 2) {
                ++pad;
                s[k] = 0;
                continue;
            }
            if (pad > 0) return lib::fail("base64: символ после заполнителя");
            s[k] = base64_sextet(c);
            if (s[k] < 0) return lib::fail("base64: недопустимый символ");
        }
        const unsigned v = (s[0] << 18) | (s[1] << 12) | (s[2] << 6) | s[3];
        out += static_cast<char>((v >> 16) & 0xff);
        // Each "=" drops one byte: "TQ==" has pad 2 and yields only 0x4D.
        if (pad < 2) out += static_cast<char>((v >> 8) & 0xff);
        if (pad < 1) out += static_cast<char>(v & 0xff);
        // Bits that carry no data must be zero, so every value has one spelling.
        if ((pad == 2 && (s[1] & 0x0f) != 0) || (pad == 1 && (s[2] & 0x03) != 0))
            return lib::fail("base64: лишние биты в конце");
    }
    return out;
}

}  // namespace lib
