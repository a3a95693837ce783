/*
 * Checks that stored utterances are read with unknown fields ignored, and that one malformed
 * element refuses the whole list.
 */
#include "llm_run/utterances.h"

#include <gtest/gtest.h>

namespace {
using nlohmann::json;

TEST(Utterances, ReadsTheStoredShapeOrRefuses) {
    const auto ok = llm_run::parse_utterances(json::parse(
            R"([{"start": 1, "end": 2.5, "text": "да", "speaker": 3, "extra": true},
            {"start": 0, "end": 0, "text": "", "speaker": null},
            {"start": 0, "end": 0, "text": ""}])"));
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->size(), 3u);
    EXPECT_EQ((*ok)[0].text, "да");
    EXPECT_EQ((*ok)[0].end, 2.5);
    EXPECT_EQ((*ok)[0].speaker, 3u);
    // A null speaker and an absent one both mean that no speaker is known.
    EXPECT_FALSE((*ok)[1].speaker);
    EXPECT_FALSE((*ok)[2].speaker);
    // Refused are a non-array, a non-object element, missing text, a number given as a string, and
    // a negative or fractional speaker.
    for (const char* bad :
         {R"({})", R"([1])", R"([{"start": 0, "end": 1}])", R"([{"start": "0", "end": 1, "text": ""}])",
          R"([{"start": 0, "end": 1, "text": "", "speaker": -1}])",
          R"([{"start": 0, "end": 1, "text": "", "speaker": 1.5}])"})
        EXPECT_FALSE(llm_run::parse_utterances(json::parse(bad))) << bad;
}

}  // namespace
