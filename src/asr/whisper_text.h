#pragma once
// Whisper's byte-level token texts: every character stands for one byte, and
// the bytes of a window, joined, are its UTF-8 text.
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

#include "asr/vocab.h"

namespace whisper_onnx {

using ByteDecoder = std::unordered_map<char32_t, std::uint8_t>;

// Inverse of GPT-2's byte-to-character table: printable bytes stand for
// themselves, the other 68 map to U+0100 onwards (so the space is U+0120).
ByteDecoder build_byte_decoder();

// A text of at least two bytes starting with "<|" (control, language and
// timestamp tokens).
bool is_special_token(const std::string& text);

// The window's text: special and unknown tokens dropped, bytes decoded as
// UTF-8 with U+FFFD for broken sequences, white space at the start removed.
std::string tokens_to_text(const asr::TokenTable& tokens, const ByteDecoder& byte_decoder,
                           std::span<const std::int64_t> ids);

}  // namespace whisper_onnx
