/*
 * Computes a keyed 64-bit hash: the key seeds four words, each 8-byte block is mixed in with c
 * rounds, and d rounds finish after the tail. Stored names depend on the result, so the order of
 * steps must not change.
 */
#include "lib/siphash.h"

namespace lib {
namespace {

// b must be 1 to 63; 0 would shift by 64, which is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

}  // namespace

std::uint64_t siphash(int c, int d, std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    const std::size_t n = bytes.size();
    const std::size_t whole = n - n % 8;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])); };
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m = 0;
        // Assembled byte by byte as little-endian, so the result does not depend on the machine's
        // byte order or on alignment.
        for (int j = 0; j < 8; ++j) m |= byte(i + j) << (8 * j);
        s.v3 ^= m;
        for (int r = 0; r < c; ++r) s.round();
        s.v0 ^= m;
    }
    // The last block holds the 0 to 7 leftover bytes below the length's low 8 bits. For 11 bytes,
    // whole is 8, bytes 8 to 10 fill bits 0 to 23 and 11 sits in the top byte; a length divisible
    // by 8 still gets this block.
    std::uint64_t b = static_cast<std::uint64_t>(n) << 56;
    for (std::size_t j = 0; whole + j < n; ++j) b |= byte(whole + j) << (8 * j);
    s.v3 ^= b;
    for (int r = 0; r < c; ++r) s.round();
    s.v0 ^= b;
    s.v2 ^= 0xff;
    for (int r = 0; r < d; ++r) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace lib
