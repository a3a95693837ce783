/*
 * Checks padding for one, two and three bytes, and that decoding takes only what the encoder would
 * write.
 */
#include "lib/base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, StrictDecoding) {
    EXPECT_EQ(lib::base64_encode(""), "");
    EXPECT_EQ(lib::base64_encode("f"), "Zg==");
    EXPECT_EQ(lib::base64_encode("fo"), "Zm8=");
    EXPECT_EQ(lib::base64_encode("foo"), "Zm9v");
    EXPECT_EQ(lib::base64_decode("Zm9vYg==").value(), "foob");
    EXPECT_EQ(lib::base64_decode("").value(), "");
    // "Zh==" and "Zm9=" have leftover bits set after their last byte.
    for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "Zg==Zg==", "Zm9v\n", "Zm-v", "=Zm9"})
        EXPECT_FALSE(lib::base64_decode(bad)) << bad;
}

}  // namespace
