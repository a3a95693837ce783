/*
 * Checks how one utterance becomes a line of text, with optional time and speaker.
 */
#include "llm_run/transcript_text.h"

#include <gtest/gtest.h>

namespace {

TEST(TranscriptLine, RendersTimeAndSpeaker) {
    const std::vector<std::string> names = {"Анна", "", "Борис"};
    struct Case {
        transcript::Utterance u;
        bool timestamps, speakers;
        std::optional<std::string> line;
    };
    // Seconds are cut, not rounded (3599.9 gives 59:59), hours appear from 3600 on, and negative
    // times become zero. Speaker 4 lies beyond the three names and gets the one-based "Спикер 5",
    // while an empty name stays empty. Blank text gives no line.
    const std::vector<Case> cases = {
            {{7.0f, 8.0f, 0, " Добрый день "}, true, true, "[00:07] Анна: Добрый день"},
            {{75.0f, 80.0f, std::nullopt, "x"}, true, true, "[01:15] x"},
            {{3725.0f, 0, 1, "x"}, true, true, "[01:02:05] : x"},
            {{3599.9f, 0, 4, "x"}, true, true, "[59:59] Спикер 5: x"},
            {{3600.0f, 0, 0, "x"}, true, false, "[01:00:00] x"},
            {{-5.0f, 0, 0, "x"}, true, false, "[00:00] x"},
            {{1.0f, 0, 0, "x"}, false, false, "x"},
            {{1.0f, 0, 0, "  \n"}, true, true, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(llm_run::transcript_line(c.u, names, c.timestamps, c.speakers), c.line);
}

}  // namespace
