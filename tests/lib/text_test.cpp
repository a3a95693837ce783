#include "lib/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, TrimUnicodeSpace) {
    const std::pair<const char*, const char*> cases[] = {
            {"  a b  ", "a b"},
            {"\u00A0\u3000имя\u2003\n", "имя"},
            {"   ", ""},
            {"", ""},
            {"\u200Bx", "\u200Bx"} /* zero-width space is not white space */,
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(text::trim(in), out) << in;
}

TEST(Text, Utf8Validity) {
    EXPECT_TRUE(text::is_valid_utf8("ёжик 🦔"));
    EXPECT_FALSE(text::is_valid_utf8("\xC0\x80"));      // overlong
    EXPECT_FALSE(text::is_valid_utf8("\xED\xA0\x80"));  // surrogate
    EXPECT_FALSE(text::is_valid_utf8("ab\xE2\x82"));    // cut short
    EXPECT_EQ(text::first_invalid_utf8("ab\xFF"), 2u);
    EXPECT_EQ(text::codepoint_count("ёжик 🦔"), 6u);
}

}  // namespace
