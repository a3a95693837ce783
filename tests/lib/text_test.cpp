#include "lib/text.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <string>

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

// Lower-casing keeps glib's full Unicode rules for every text, whichever way
// a text goes: each letter of the first two thousand code points (Latin,
// Greek, Cyrillic and their neighbours) alone and among Russian words, and
// text glib stops at or changes by locale.
TEST(Text, LowerIsGlibsLowerCase) {
    const auto glib_lower = [](const std::string& s) {
        gchar* lowered = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
        std::string out(lowered);
        g_free(lowered);
        return out;
    };
    for (char32_t c = 1; c < 0x800; ++c) {
        std::string letter;
        text::append_utf8(letter, c);
        for (const std::string& s : {letter, "Встреча " + letter + " ПО Бюджету", letter + "Ёж"})
            ASSERT_EQ(text::lower(s), glib_lower(s)) << static_cast<unsigned>(c);
    }
    const std::string texts[] = {"Ёлка ЁЖ ЀЏ ЯБЛОКО ΣΟΦΊΑ", "Иван и Joy", "Созвон в IT-отделе",
                                 std::string("АБ\0ВГ", 9), ""};
    for (const auto& s : texts) EXPECT_EQ(text::lower(s), glib_lower(s)) << s;
    EXPECT_EQ(text::lower("ЗАПИСЬ Meeting"), "запись meeting");
}

}  // namespace
