/*
 * Turns Whisper token ids into readable text through the byte each character stands for.
 * build_byte_decoder makes the lookup table, append_bytes applies it to one token, and
 * tokens_to_text joins the bytes of a whole list before decoding them. Unknown ids, characters and
 * stray bytes are dropped without an error.
 */
#include "asr/whisper_text.h"

#include "asr/utf8.h"

namespace whisper_onnx {

ByteDecoder build_byte_decoder() {
    bool listed[256] = {};
    ByteDecoder table;
    for (int b = 0; b < 256; ++b) {
        if ((b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF)) {
            listed[b] = true;
            table[static_cast<char32_t>(b)] = static_cast<std::uint8_t>(b);
        }
    }
    char32_t n = 0;
    for (int b = 0; b < 256; ++b) {
        // n grows only for unlisted bytes, in rising order, so the order of this loop defines the
        // mapping. Bytes 0 to 32 take 256 to 288, byte 127 takes 289, and byte 173, the last,
        // takes 323.
        if (!listed[b]) table[256 + n++] = static_cast<std::uint8_t>(b);
    }
    return table;
}

bool is_special_token(const std::string& text) { return text.size() >= 2 && text[0] == '<' && text[1] == '|'; }

namespace {

// Appends the bytes that the characters of `text` stand for.
void append_bytes(const std::string& text, const ByteDecoder& byte_decoder, std::string& bytes) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        char32_t cp;
        std::size_t len;
        if (b0 < 0x80) {
            cp = b0;
            len = 1;
        } else if ((b0 & 0xE0) == 0xC0) {
            cp = b0 & 0x1F;
            len = 2;
        } else if ((b0 & 0xF0) == 0xE0) {
            cp = b0 & 0x0F;
            len = 3;
        } else if ((b0 & 0xF8) == 0xF0) {
            cp = b0 & 0x07;
            len = 4;
        } else {
            ++i;
            continue;
        }  // not a character: skipped like any unknown one
        // A character cut off at the end of the token is dropped.
        if (i + len > text.size()) break;
        bool ok = true;
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            // Each continuation byte adds six bits. C4 A0 starts as 4 and becomes 0x120, which the
            // table maps to the space.
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok) {
            // Moves on by one byte only, so a character that starts right after a broken lead byte
            // is still found.
            ++i;
            continue;
        }
        i += len;
        const auto it = byte_decoder.find(cp);
        if (it != byte_decoder.end()) bytes += static_cast<char>(it->second);
    }
}

}  // namespace

std::string tokens_to_text(const asr::TokenTable& tokens, const ByteDecoder& byte_decoder,
                           std::span<const std::int64_t> ids) {
    std::string bytes;
    for (const std::int64_t id : ids) {
        const auto it = tokens.find(id);
        if (it == tokens.end() || is_special_token(it->second)) continue;
        append_bytes(it->second, byte_decoder, bytes);
    }
    // Decoding waits until the tokens are joined, because one character's bytes may be spread over
    // several tokens and would each become U+FFFD if decoded apart.
    return asr::trim_start_space(asr::decode_lossy(bytes));
}

}  // namespace whisper_onnx
