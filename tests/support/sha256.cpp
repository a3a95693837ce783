/*
 * Digests the bytes in one OpenSSL call and spells each digest byte as two hex digits, high half
 * first: 0x0A becomes "0a".
 */
#include "support/sha256.h"

#include <openssl/evp.h>

namespace testsupport {

std::string sha256_hex(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 0xF];
    }
    return out;
}

}  // namespace testsupport
