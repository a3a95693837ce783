/*
 * Pins the exact text of Markdown transcripts and the file names they get. The tests climb from
 * the time stamp formatter, through the renderer that puts stamps and speaker headings into a
 * document, to the name template and the copies written to disk. Rendering and naming return plain
 * strings, so whole results are compared; the MarkdownFiles tests alone write files, under the
 * fixture's temporary root. The last test covers the JSON reader for export options.
 */
#include "transcript/markdown.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

#include "lib/text.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using transcript::Utterance;

// Formats the current local time. strftime returns the length it wrote, or 0 when the 32 bytes are
// too few, so a format that is too long gives an empty string.
std::string today(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    return std::string(buf, std::strftime(buf, sizeof buf, format, &tm));
}

TEST(TimeText, MinutesUnderAnHourThenHours) {
    // Fractions are cut, not rounded: 59.99 stays 00:59, and 3725.9 is 3600 + 2 × 60 + 5, so
    // 01:02:05. Hours appear from 3600 s on and may pass two digits; negative times and NaN count
    // as zero.
    const struct {
        float seconds;
        const char* text;
    } cases[] = {{0, "00:00"},       {65, "01:05"},           {59.99f, "00:59"},   {3599, "59:59"},
                 {3600, "01:00:00"}, {3725.9f, "01:02:05"},   {36000, "10:00:00"}, {360000, "100:00:00"},
                 {-5, "00:00"},      {std::nanf(""), "00:00"}};
    for (const auto& c : cases) EXPECT_EQ(transcript::time_text(c.seconds), c.text) << c.seconds;
    // Infinity ends at the largest unsigned 64-bit count, 18446744073709551615 s: 5124095576030431
    // hours take 18446744073709551600 of them and 15 s remain.
    EXPECT_EQ(transcript::time_text(std::numeric_limits<float>::infinity()), "5124095576030431:00:15");
}

TEST(Markdown, SpeakerHeadingsAtEveryChange) {
    // The input is out of order on purpose: rendering sorts by start, and the two lines at 12 s
    // keep their input order. Speaker 1 has no entry in the names, so the heading counts from one,
    // "Спикер 2". The line without a speaker does not reset the last one named, so the line at 20
    // s gets no second heading.
    const std::vector<Utterance> lines = {{12, 13, 1, "третья"},
                                          {0, 5, 0, "первая"},
                                          {5, 6, 0, "вторая"},
                                          {12, 14, std::nullopt, "без спикера"},
                                          {20, 21, 1, "ещё"}};
    EXPECT_EQ(transcript::render_markdown(lines, {"Анна"}, "Созвон", 3725.9f),
              "# Созвон\n\nДлительность: 01:02:05\n\n"
              "\n**Анна** [00:00]\nпервая\n\n"
              "вторая\n\n"
              "\n**Спикер 2** [00:12]\nтретья\n\n"
              "\n**[00:12]**\nбез спикера\n\n"
              "ещё\n\n");
}

TEST(Markdown, PlainLinesGetAStampAtMostOnceAMinute) {
    // The line at 30 s is too close to the stamp at 0 to get its own; 61 s is more than a minute
    // after it, and 90 s is only 29 s after the stamp at 61.
    const std::vector<Utterance> lines = {{0, 1, std::nullopt, "a"},
                                          {30, 31, std::nullopt, "b"},
                                          {61, 62, std::nullopt, "c"},
                                          {90, 91, std::nullopt, "d"}};
    EXPECT_EQ(transcript::render_markdown(lines, {}, "t", 0),
              "# t\n\nДлительность: 00:00\n\n\n**[00:00]**\na\n\nb\n\n\n**[01:01]**\nc\n\nd\n\n");
    EXPECT_EQ(transcript::render_markdown({}, {}, "пусто", 65), "# пусто\n\nДлительность: 01:05\n\n");
}

TEST(Markdown, EqualStartsKeepTheirOrderAndEmptyNamesCount) {
    // An empty name is used as it is, giving "****", and does not fall back to a numbered speaker.
    // Had x and y changed places, x would need a heading of its own.
    const std::vector<Utterance> lines = {{1, 2, 0, "x"}, {1, 2, 1, "y"}, {-0.0f, 1, 0, "z"}};
    EXPECT_EQ(transcript::render_markdown(lines, {"", "Б"}, "t", 0),
              "# t\n\nДлительность: 00:00\n\n\n**** [00:00]\nz\n\nx\n\n\n**Б** [00:01]\ny\n\n");
}

TEST(MarkdownFileName, TemplateSanitisedAndFallsBack) {
    const std::string date = today("%Y-%m-%d");
    // Trailing dots and spaces go; a template left empty by that (" . . " or "..") falls back to
    // the source's stem, and an empty source to "transcript". Placeholders are filled in once, so
    // a "{date}" inside the stem stays. Separators and the other reserved characters become "_",
    // which keeps "../../etc/passwd" a single name.
    const struct {
        const char* source;
        const char* naming;
        std::string name;
    } cases[] = {
            {"/rec/Созвон.mp4", "{date} · {name}", date + " · Созвон.md"},
            {"/rec/Созвон.mp4", "{name}...", "Созвон.md"},
            {"", "{name}...", "transcript.md"},
            {"/rec/a.b.mkv", " . . ", "a.b.md"},
            {"/rec/x{date}.wav", "{name}", "x{date}.md"},
            {"/rec/a.wav", "a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j.md"},
            {"/rec/a.wav", "../../etc/passwd", ".._.._etc_passwd.md"},
            {"/rec/a.wav", "..", "a.md"},
            {"/rec/.hidden", "{name}", ".hidden.md"},
            {"/rec/a.wav", "fixed", "fixed.md"},
    };
    for (const auto& c : cases) EXPECT_EQ(sinks::render_file_name(c.source, c.naming), c.name) << c.naming;
    // The time differs on each run, so only the length and the tail are checked: the stamp takes 8
    // bytes, and the colon after it becomes "_".
    const std::string with_time = sinks::render_file_name("/rec/Созвон.m4a", "{time}: {name}");
    EXPECT_EQ(with_time.size(), std::string("09-05-03_ Созвон.md").size());
    EXPECT_EQ(with_time.substr(8), "_ Созвон.md");
}

TEST(MarkdownFileName, LongTitlesAreCutToOneSafeName) {
    std::string stem;
    for (int i = 0; i < 150; ++i) stem += "Щ";  // 300 bytes
    const std::string name = sinks::render_file_name("/rec/" + stem + ".mp4", "{name} ");
    // The 3 extra bytes are ".md", added after the cut. Each letter takes two bytes, so a cut at
    // any byte could leave half a letter; the UTF-8 check below catches that.
    EXPECT_LE(name.size(), sinks::kMaxNameBytes + 3);
    EXPECT_TRUE(text::is_valid_utf8(name));
    EXPECT_EQ(name.substr(name.size() - 3), ".md");
    EXPECT_EQ(name.find('/'), std::string::npos);

    // One byte per letter here, so the limit on characters decides the cut, not the one on bytes.
    const std::string ascii = sinks::render_file_name("/rec/a.mp4", std::string(400, 'x') + "{name}");
    EXPECT_EQ(ascii, std::string(sinks::kMaxNameChars, 'x') + ".md");
    // A cut that ends on spaces or dots does not leave them at the end.
    const std::string dotted = sinks::render_file_name("/rec/a.mp4", std::string(179, 'y') + ". tail");
    // The trimming has to follow the cut: the full stop stands inside the template and comes to
    // the end only once the tail is gone.
    EXPECT_EQ(dotted, std::string(179, 'y') + ".md");
}

class MarkdownFiles : public testsupport::TempEnvTest {};

TEST_F(MarkdownFiles, WritesTheCopyAndNewCopiesTakeFreeNames) {
    // Nobody creates this folder beforehand; the first write has to.
    const fs::path folder = env.root() / "out";
    const std::vector<Utterance> lines = {{0, 1, 0, "да"}};
    const std::string name = sinks::render_file_name("/rec/Встреча.mp4", "{name}");
    const fs::path first = folder / "Встреча.md";
    auto written = sinks::write_new_markdown(folder, name, "/rec/Встреча.mp4", lines, {"Я"}, 2);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, first);
    EXPECT_EQ(testsupport::read_text(first), "# Встреча\n\nДлительность: 00:02\n\n\n**Я** [00:00]\nда\n\n");
    // Another source with the same stem: the taken name gets " (2)" before its extension, and the
    // first copy must stay as it was.
    const auto second = sinks::write_new_markdown(folder, name, "/other/Встреча.wav", lines, {"Я"}, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, folder / "Встреча (2).md");
    EXPECT_EQ(testsupport::read_text(first), "# Встреча\n\nДлительность: 00:02\n\n\n**Я** [00:00]\nда\n\n");

    // A directory with something in it stands at the target path, so no file can take its place
    // and the write must report failure.
    fs::create_directories(folder / "blocked.md" / "x");
    const auto failed = sinks::write_markdown(folder / "blocked.md", "/rec/a.mp4", lines, {}, 0);
    EXPECT_FALSE(failed);
}

TEST(ExportOptionsJson, ObjectOrArrayWithRequiredFields) {
    // The unknown key "x" is ignored, and a missing summary reads as none.
    const auto o = transcript::read_export_options(
            json::parse(R"({"title": "T", "durationSec": 1.5, "withTimecodes": true, "x": 1})"));
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->title, "T");
    EXPECT_EQ(o->duration_sec, 1.5f);
    EXPECT_TRUE(o->with_timecodes);
    EXPECT_FALSE(o->summary);
    // In an array the position names the field: title, duration, timecodes, summary. All four must
    // be there, so the three-element array below is refused although an object may omit the
    // summary.
    const auto a = transcript::read_export_options(json::parse(R"(["T", 2, false, "итог"])"));
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->summary, "итог");
    for (const char* bad :
         {R"({"title": "T", "withTimecodes": true})", R"({"title": 1, "durationSec": 1, "withTimecodes": true})",
          R"({"title": "T", "durationSec": 1, "withTimecodes": 1})", R"(["T", 2, false])", R"("T")"})
        EXPECT_FALSE(transcript::read_export_options(json::parse(bad))) << bad;
}

}  // namespace
