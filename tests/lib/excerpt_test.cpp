/*
 * Checks that text::excerpt counts characters, not bytes, up to 80 by default: "ёжики" at 2 keeps
 * "ёж", four bytes. The ellipsis appears only after a cut, and broken bytes become U+FFFD.
 */
#include "lib/excerpt.h"

#include <gtest/gtest.h>

namespace {

TEST(Excerpt, CutsOutsideTextForMessages) {
    const std::pair<std::string, std::string> cases[] = {{"короткое", "короткое"},
                                                         {std::string(80, 'a'), std::string(80, 'a')},
                                                         {std::string(81, 'a'), std::string(80, 'a') + "…"},
                                                         {"ж\xff", "ж\uFFFD"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(text::excerpt(in), out) << in;
    EXPECT_EQ(text::excerpt("ёжики", 2), "ёж…");
}

}  // namespace
