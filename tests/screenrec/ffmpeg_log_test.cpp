/*
 * Checks the two readers of ffmpeg's log: one finds a wall-clock stamp in a piece of text, the
 * other picks the last line worth showing from a log file.
 */
#include "screenrec/windows/ffmpeg_log.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using screenrec::windows::ffmpeg_log_tail;
using screenrec::windows::wallclock_stamp;
using testsupport::TempEnvTest;

// A number counts only strictly between 1e15 and 1e17, and its fraction is dropped. Smaller
// numbers are passed over, so "12 then" does not stop the search, and the first fitting number
// wins even if a later one is smaller.
TEST(ScreenrecLogStamp, FindsTheFirstMicrosecondClock) {
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
            {"1734480000123456.000000\n", 1734480000123456},
            {"[Parsed_setpts_0 @ 0x55d0]1734480000123456.5", 1734480000123456},
            {"frame 12 1.734480000123456e15 more", 1734480000123456},
            {"1000000000000000", std::nullopt},    // exactly 1e15
            {"100000000000000000", std::nullopt},  // exactly 1e17
            {"0x55d0c0ffee000000 nothing", std::nullopt},
            {"no numbers here", std::nullopt},
            {"12 then\n1734480000999999 and 1734480000111111", 1734480000999999},
    };
    for (const auto& [text, stamp] : cases) EXPECT_EQ(wallclock_stamp(text), stamp) << text;
}

class ScreenrecLogTail : public TempEnvTest {
protected:
    std::optional<std::string> tail_of(const std::string& content) {
        const fs::path log = env.root() / "v.ffmpeg.log";
        testsupport::write_text(log, content);
        return ffmpeg_log_tail(log);
    }
};

TEST_F(ScreenrecLogTail, LastMeaningfulLineWithoutPrefixes) {
    EXPECT_EQ(tail_of("first\r\n[x11grab @ 0x5] [in#0 @ 0x6]   Cannot open display :9\r\n\n  \n"),
              "Cannot open display :9");
    // A line holding just a stamp is skipped like a blank one, which uncovers the failure above
    // it.
    EXPECT_EQ(tail_of("real failure\n1734480000123456.000000\n\n"), "real failure");
    EXPECT_EQ(tail_of("[no closing bracket here"), "[no closing bracket here");
    EXPECT_EQ(tail_of(std::string(300 * 2 / 2, 'x')).value().size(), 200u);
    std::string cyrillic;
    for (int i = 0; i < 300; ++i) cyrillic += "ж";
    // The limit is 200 characters, not bytes: each "ж" takes two bytes in UTF-8, hence 400.
    EXPECT_EQ(tail_of(cyrillic).value().size(), 400u);
    EXPECT_EQ(tail_of(" \n\t\n"), std::nullopt);
    // The byte 0xff never occurs in UTF-8, and such a log yields no tail at all.
    EXPECT_EQ(tail_of("bad \xff byte"), std::nullopt);
    EXPECT_EQ(ffmpeg_log_tail(env.root() / "missing.log"), std::nullopt);
}

}  // namespace
