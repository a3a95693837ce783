#pragma once
// UTF-8 helpers for the rules that count characters or trim Unicode white space.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// Length of the strict UTF-8 sequence at s[i] and its code point, or 0 when
// malformed (overlong, a surrogate, past U+10FFFF or cut short).
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& out);
// Decodes a strict UTF-8 string into code points; nothing on malformed input.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s);
// Code points back to UTF-8.
std::string encode_utf8(std::u32string_view points);
void append_utf8(std::string& out, char32_t c);
// The first `count` characters of valid UTF-8 text (all of it when shorter).
std::string first_chars(std::string_view s, std::size_t count);
// Byte offset of the first malformed sequence, for error messages.
std::size_t first_invalid_utf8(std::string_view s);
bool is_unicode_space(char32_t c);
// A lower-case letter of any script (the Unicode property).
bool is_lower(char32_t c);
// Unicode alphabetic (the property).
bool is_alphabetic(char32_t c);
// A letter or any kind of digit (decimal, letter-like or other number).
bool is_letter_or_number(char32_t c);
// Trims Unicode white space at both ends (input assumed valid UTF-8).
std::string trim(std::string_view s);
std::size_t codepoint_count(std::string_view s);
std::string lower_ascii(std::string_view s);

// Bytes as lower-case hexadecimal digits, two per byte.
std::string hex(const unsigned char* bytes, std::size_t count);
// Bytes quoted where only valid UTF-8 may stand (the log, a message): every
// malformed byte and control character as \xNN, the rest as it is; with a
// `limit`, cut at a whole character after that many bytes, "…" then.
std::string escape_bytes(std::string_view s, std::size_t limit = std::string_view::npos);
// Invalid sequences become U+FFFD, as a file name is shown.
std::string make_valid(std::string_view s);
// Full Unicode lower-casing (input assumed valid UTF-8).
std::string lower(std::string_view s);
// The first character upper-cased by the full mapping (it may become several),
// the rest unchanged.
std::string upper_first(std::string_view s);

}  // namespace text
