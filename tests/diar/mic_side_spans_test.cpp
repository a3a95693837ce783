/*
 * Reads the microphone side's phrases from a voice record beside the media file and checks which
 * of them become spans. A record that is absent, broken, of another version or without phrases
 * gives an empty list rather than an error.
 */
#include "diar/mic_side_spans.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace {

using Spans = std::vector<diar::Span>;

class MicSideSpans : public testsupport::TempEnvTest {
protected:
    // The record is found by swapping the extension, call.mp4 to call.voices.json; the media file
    // itself is not created here.
    std::filesystem::path media() const { return env.root() / "call.mp4"; }
};

TEST_F(MicSideSpans, TakesTheMicrophonePhrasesInRecordOrder) {
    testsupport::write_text(env.root() / "call.voices.json",
                            R"({"version":1,"duration_sec":30,"phrases":[)"
                            R"({"side":"me","start":5,"end":7.5,"text":"b"},)"
                            R"({"side":"them","start":1,"end":2},)"
                            R"({"side":"Me","start":8,"end":9},)"
                            R"({"side":"me ","start":10,"end":11},)"
                            R"({"side":"me","start":0.5,"end":1.25,"cl":[0.1],"xv":[0.2]}]})");
    // The side must be exactly "me", so "Me" and "me " are left out. Record order is kept, 5
    // before 0.5, without sorting.
    EXPECT_EQ(callvoices::mic_side_spans(media()), (Spans{{5.0f, 7.5f}, {0.5f, 1.25f}}));
}

TEST_F(MicSideSpans, NoUsableRecordGivesNoSpans) {
    EXPECT_TRUE(callvoices::mic_side_spans(media()).empty());
    for (const char* text : {"", "{", R"({"version":2,"duration_sec":1,"phrases":[{"side":"me","start":0,"end":1}]})",
                             R"({"version":1,"duration_sec":1,"phrases":[]})"}) {
        testsupport::write_text(env.root() / "call.voices.json", text);
        EXPECT_TRUE(callvoices::mic_side_spans(media()).empty()) << text;
    }
}

}  // namespace
