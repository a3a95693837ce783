/*
 * Writes through the real log functions into a temporary data folder and reads the file back.
 * Appending creates the folders, checks the size before writing, and moves an oversized log to
 * app.old.log. Messages are bounded and escaped first, so neither a huge nor a damaged one can
 * spoil the file, and a failure to write stays hidden from the caller.
 */
#include "logs/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <thread>

#include "lib/text.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using testsupport::read_text;
using testsupport::TempEnvTest;

// Negative times are clamped to the epoch. 2000 and 2024 have a 29 February but 2100 does not, so
// one second after 2100-02-28 23:59:59 is 1 March.
TEST(LogFormat, UtcStampTable) {
    struct Case {
        std::int64_t secs;
        const char* text;
    } cases[] = {
            {0, "1970-01-01 00:00:00Z"},          {-5, "1970-01-01 00:00:00Z"},
            {1709251199, "2024-02-29 23:59:59Z"}, {1741338302, "2025-03-07 09:05:02Z"},
            {951782400, "2000-02-29 00:00:00Z"},  {4107542399, "2100-02-28 23:59:59Z"},
            {4107542400, "2100-03-01 00:00:00Z"},
    };
    for (const auto& c : cases) {
        // Twenty characters of stamp and the terminating zero.
        char out[21];
        logs::format_utc(c.secs, out);
        EXPECT_STREQ(out, c.text) << c.secs;
    }
}

class LogTest : public TempEnvTest {};

TEST_F(LogTest, FirstLineCreatesFoldersAndHoldsExactlyThatLine) {
    ASSERT_FALSE(fs::exists(env.data_dir()));
    logs::append_line("INFO", "привет");
    const auto text = read_text(env.data_dir() / "logs" / "app.log");
    // regex_match has to cover the whole text, so any extra line or header would fail here.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ \[INFO\] привет\n)"))) << text;
}

TEST_F(LogTest, LevelsAreWrittenAsGivenAndMultilineTextContinues) {
    logs::append_line("WARN", "a");
    logs::append_line("PANIC", "first\nsecond");
    logs::append_line("CRASH", "b");
    const auto text = read_text(logs::log_path());
    EXPECT_TRUE(std::regex_match(
            text, std::regex(R"(\S+ \S+ \[WARN\] a\n\S+ \S+ \[PANIC\] first\nsecond\n\S+ \S+ \[CRASH\] b\n)")))
            << text;
}

// The size is checked before a line is written. The first line may therefore push the file past
// the limit, and the second one triggers the move, which overwrites the previous old log.
TEST_F(LogTest, RotatesOnlyWhenStrictlyLargerThanTwoMillionBytes) {
    const auto path = logs::log_path();
    const auto old = path.parent_path() / "app.old.log";
    testsupport::write_text(old, "previous generation");
    testsupport::write_text(path, std::string(logs::kRotateAbove, 'x'));

    logs::info("one");  // exactly 2,000,000 bytes: appended
    EXPECT_GT(fs::file_size(path), logs::kRotateAbove);
    EXPECT_EQ(read_text(old), "previous generation");

    logs::info("two");  // now larger: rotated first, the line goes alone into a new log
    const auto rotated = read_text(old);
    EXPECT_EQ(rotated.substr(0, logs::kRotateAbove), std::string(logs::kRotateAbove, 'x'));
    EXPECT_NE(rotated.find("[INFO] one"), std::string::npos);
    EXPECT_EQ(rotated.find("two"), std::string::npos);
    const auto fresh = read_text(path);
    EXPECT_NE(fresh.find("[INFO] two\n"), std::string::npos);
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1);
}

// A message of megabytes (a damaged record named whole) keeps its head in
// one line, cut at a whole character, and leaves the earlier log in place.
TEST_F(LogTest, AHugeMessageIsCutToOneBoundedLine) {
    logs::info("before");
    std::string huge = "запись: ";
    while (huge.size() < 20'000'000) huge += "ж";
    logs::warn(huge);
    const auto text = read_text(logs::log_path());
    EXPECT_FALSE(fs::exists(logs::log_path().parent_path() / "app.old.log"));
    EXPECT_NE(text.find("[INFO] before\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    // The extra 200 bytes leave room for the "before" line, the time stamp and the note about the
    // cut.
    EXPECT_LT(text.size(), logs::kLineLimit + 200);
    const std::string tail = " байт)\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_NE(text.find("жж… (обрезано, ещё "), std::string::npos);
    EXPECT_EQ(logs::bounded("короткая"), "короткая");
}

// Bytes of a damaged file quoted in a message leave the log valid UTF-8.
TEST_F(LogTest, RawBytesInAMessageAreEscaped) {
    logs::warn("speakers.json: \"\xff\xfe\" и ж");
    const auto text = read_text(logs::log_path());
    EXPECT_TRUE(text::is_valid_utf8(text)) << text;
    // Each invalid byte becomes four visible characters, such as \xFF, while valid Cyrillic beside
    // it stays as it was.
    EXPECT_NE(text.find("[WARN] speakers.json: \"\\xFF\\xFE\" и ж\n"), std::string::npos) << text;
}

TEST_F(LogTest, UnwritableLogNeverBreaksTheCaller) {
    // A file where the logs folder should be: nothing can be created below it.
    testsupport::write_text(env.data_dir() / "logs", "not a folder");
    // The error is swallowed and the line is lost; the file standing in the way is left untouched.
    EXPECT_NO_THROW(logs::append_line("INFO", "lost"));
    EXPECT_EQ(read_text(env.data_dir() / "logs"), "not a folder");
}

TEST_F(LogTest, ConcurrentLinesNeverInterleave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                logs::info("thread " + std::to_string(t) + " line " + std::string(100, 'a' + t));
        });
    for (auto& th : threads) th.join();
    std::istringstream in(read_text(logs::log_path()));
    std::string line;
    int count = 0;
    // The back-reference demands 100 equal letters, and each thread has its own letter, so text
    // from two threads mixed in one line cannot match.
    const std::regex shape(R"(\S+ \S+Z \[INFO\] thread (\d) line ([a-h])\2{99})");
    while (std::getline(in, line)) {
        ++count;
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
    }
    // 8 threads with 200 lines each. At 143 bytes a line this is about 229,000 bytes, well below
    // the rotation limit, so no line can have moved to the old log.
    EXPECT_EQ(count, 1600);
}

}  // namespace
