#pragma once
// Base64 of the standard alphabet (RFC 4648, "=" padding), for what the
// program stores or sends as text: sealed keys, pictures in requests.
#include <string>
#include <string_view>

#include "lib/result.h"

namespace lib {

std::string base64_encode(std::string_view bytes);
// Strict decoding: canonical padding, no stray characters, unused bits zero.
lib::Result<std::string> base64_decode(std::string_view text);

}  // namespace lib
