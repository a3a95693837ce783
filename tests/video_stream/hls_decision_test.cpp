/*
 * Feeds hand-built encoder facts and a segment number to the decision function and compares the
 * step and the text it returns, so no encoder runs here. The facts that steer the outcome are
 * where the encoder started, which segment comes next, whether and how it exited, and whether it
 * used the GPU. A second test covers the one-line summary of error output that failure texts
 * carry.
 */
#include "video_stream/hls_decision.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using video_stream::Decision;
using video_stream::EncoderFacts;
using video_stream::Step;

EncoderFacts running(std::uint32_t start, std::uint32_t next) {
    EncoderFacts f;
    f.ours = true;
    f.start = start;
    f.next = next;
    return f;
}

// The summary is filled in even for exit code 0, so the finished rows also prove that a clean end
// never shows it.
EncoderFacts ended(std::uint32_t start, std::uint32_t next, int code, bool gpu = false) {
    auto f = running(start, next);
    f.ended = platform::ExitStatus{false, code};
    f.gpu = gpu;
    f.summary = "boom";
    return f;
}

TEST(HlsDecision, Table) {
    // With next at 12, segment 22 is ten ahead and still waits, while 23 restarts. The text gives
    // seconds at two per segment: 23 becomes 46 and 9 becomes 18. On a failure, start equal to
    // next means nothing was made: the GPU case then falls back to the CPU and the CPU case gives
    // up.
    const struct {
        const char* what;
        EncoderFacts facts;
        std::uint32_t n;
        Step step;
        std::string text;
    } cases[] = {
            {"no encoder", EncoderFacts{}, 5, Step::Restart, ""},
            {"unknown state",
             [] {
                 // Segment 11 lies inside what this encoder covers, so only the unknown flag can
                 // cause the restart.
                 auto f = running(10, 12);
                 f.unknown = true;
                 return f;
             }(),
             11, Step::Restart, ""},
            {"within reach", running(10, 12), 22, Step::Wait, ""},
            {"being made", running(10, 12), 12, Step::Wait, ""},
            {"far forward", running(10, 12), 23, Step::Restart, "перемотка на 46 с"},
            {"backward", running(10, 12), 9, Step::Restart, "перемотка на 18 с"},
            {"finished, later", ended(10, 12, 0), 12, Step::PastEnd, ""},
            {"finished, at start", ended(10, 10, 0), 10, Step::PastEnd, ""},
            {"finished, earlier", ended(10, 12, 0), 3, Step::Restart, ""},
            {"hardware failed at once", ended(10, 10, 1, true), 10, Step::SwitchToCpu, "boom"},
            {"failed midway", ended(10, 12, 1, true), 12, Step::Restart, "FFmpeg вышел посреди ролика — boom"},
            {"cpu failed at once", ended(10, 10, 1), 10, Step::Fail, "FFmpeg не пережимает ролик: boom"},
    };
    for (const auto& c : cases) {
        const Decision d = video_stream::decide(c.facts, c.n);
        EXPECT_EQ(d.step, c.step) << c.what;
        EXPECT_EQ(d.text, c.text) << c.what;
    }
}

TEST(HlsDecision, SummaryKeepsTheLast241CharactersOnOneLine) {
    EXPECT_EQ(video_stream::stderr_summary("  \n first\nsecond \n\n"), "first | second");
    // The long line comes first, so the cut has to fall on old output and leave the latest line
    // whole.
    const std::string many = std::string(300, 'x') + "\nконец";
    const auto summary = video_stream::stderr_summary(many);
    EXPECT_TRUE(summary.ends_with("x | конец"));
    EXPECT_EQ(summary, std::string(235, 'x') + " | конец");
    EXPECT_EQ(video_stream::stderr_summary(" \t\n"), "");
}

}  // namespace
