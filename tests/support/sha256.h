#pragma once
#include <string>

namespace testsupport {

// SHA-256 of the bytes, 64 lower-case hex characters.
std::string sha256_hex(const std::string& bytes);

}  // namespace testsupport
