#pragma once
// Texts taken from plug-ins: fixed buffers cut at their first zero byte, bad
// UTF-8 replaced, white space trimmed; class ids as hexadecimal.
#include <cstddef>
#include <string>
#include <string_view>

namespace vst_host {

// Decodes UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// The text of a fixed character array of `capacity` bytes (256 for VST2 strings).
std::string fixed_string(const char* array, std::size_t capacity);
inline std::string vst2_string(const char* buffer) { return fixed_string(buffer, 256); }
// The 16 bytes of a class id in stored order, as 32 upper-case hex digits.
std::string class_id_hex(const char* id);
// True for exactly 32 ASCII hexadecimal digits.
bool is_class_id(std::string_view text);

}  // namespace vst_host
