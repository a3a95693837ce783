#include "lib/siphash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The reference implementation's SipHash-2-4 vectors for the key 00 01 … 0f and
// the messages 00 01 … (n − 1), the block edges among them.
TEST(SipHash, MatchesThePublishedVectors) {
    const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    std::string message;
    for (int i = 0; i < 64; ++i) message.push_back(static_cast<char>(i));
    const std::pair<std::size_t, std::uint64_t> vectors[] = {
            {0, 0x726fdb47dd0e0e31ULL},  {1, 0x74f839c593dc67fdULL},  {7, 0xab0200f58b01d137ULL},
            {8, 0x93f5f5799a932462ULL},  {15, 0xa129ca6149be45e5ULL}, {16, 0x3f2acc7f57c29bdbULL},
            {63, 0x958a324ceb064572ULL},
    };
    for (const auto& [n, expected] : vectors)
        EXPECT_EQ(lib::siphash(2, 4, k0, k1, std::string_view(message).substr(0, n)), expected) << n;
    // SipHash-1-3, the names' variant, for the empty message.
    EXPECT_EQ(lib::siphash(1, 3, k0, k1, ""), 0xabac0158050fc4dcULL);
}

}  // namespace
