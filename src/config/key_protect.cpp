#include "config/key_protect.h"

#include <array>

#include "lib/text.h"
#include "platform/protect.h"
#include "storage/paths.h"

namespace config {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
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
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned v =
                (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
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
            if (c == '=' && last && k >= 2) {
                ++pad;
                s[k] = 0;
                continue;
            }
            if (pad > 0) return lib::fail("base64: символ после заполнителя");
            s[k] = sextet(c);
            if (s[k] < 0) return lib::fail("base64: недопустимый символ");
        }
        const unsigned v = (s[0] << 18) | (s[1] << 12) | (s[2] << 6) | s[3];
        out += static_cast<char>((v >> 16) & 0xff);
        if (pad < 2) out += static_cast<char>((v >> 8) & 0xff);
        if (pad < 1) out += static_cast<char>(v & 0xff);
        // Bits that carry no data must be zero, so every value has one spelling.
        if ((pad == 2 && (s[1] & 0x0f) != 0) || (pad == 1 && (s[2] & 0x03) != 0))
            return lib::fail("base64: лишние биты в конце");
    }
    return out;
}

lib::Result<std::string> protect_key(std::string_view key) {
    auto sealed = platform::protect_data(key, kKeyPurpose, paths::protect_key_file());
    if (!sealed) return lib::fail(sealed.error());
    return base64_encode(*sealed);
}

lib::Result<std::string> unprotect_key(std::string_view stored) {
    if (!text::is_valid_utf8(stored)) return lib::fail(kKeyDamaged);
    const std::string trimmed = text::trim(stored);
    if (trimmed == "keychain:v1") return lib::fail(kKeyUnreadable);
    const auto sealed = base64_decode(trimmed);
    if (!sealed) return lib::fail(kKeyDamaged);
    auto plain = platform::unprotect_data(*sealed, kKeyPurpose, paths::protect_key_file());
    if (!plain) return lib::fail(kKeyUnreadable);
    if (!text::is_valid_utf8(*plain)) return lib::fail(kKeyDamaged);
    return std::move(*plain);
}

}  // namespace config
