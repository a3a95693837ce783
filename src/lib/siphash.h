#pragma once
// SipHash with c compression and d finalisation rounds. File names that other
// versions of the program already wrote are SipHash-1-3 with a zero key, a
// variant the crypto libraries do not offer.
#include <cstdint>
#include <string_view>

namespace lib {

std::uint64_t siphash(int c, int d, std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

}  // namespace lib
