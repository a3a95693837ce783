// Words and speaker turns into lines, and the pause finder.
#include <gtest/gtest.h>

#include <cmath>

#include "pipeline/assembly.h"

namespace {

using pipeline::assemble_utterances;
using Turn = diar::Segment;

struct Line {
    std::string text;
    float start, end;
    std::optional<std::size_t> speaker;
};

std::vector<Line> lines_of(const std::vector<asr::Word>& words, const std::vector<Turn>& turns = {}) {
    std::vector<Line> out;
    for (const auto& u : assemble_utterances(words, turns, {})) out.push_back({u.text, u.start, u.end, u.speaker});
    return out;
}

std::vector<std::string> texts(const std::vector<Line>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.text);
    return out;
}

TEST(Assembly, SentencesGapsAndClosingMarks) {
    struct Case {
        const char* what;
        std::vector<asr::Word> words;
        std::vector<std::string> lines;
    } cases[] = {
            {"a full stop ends the line", {{"Привет.", 0.0f, 0.5f}, {"Как", 0.6f, 0.8f}}, {"Привет.", "Как"}},
            {"two full stops do not", {{"т.е.", 0.0f, 0.3f}, {"так", 0.4f, 0.6f}}, {"т.е. так"}},
            {"three stops in a row do not", {{"ну...", 0.0f, 0.3f}, {"да", 0.4f, 0.6f}}, {"ну... да"}},
            {"closing parenthesis skipped, a letter ends nothing",
             {{"(да)", 0.0f, 0.3f}, {"нет", 0.5f, 0.7f}},
             {"(да) нет"}},
            {"closing angle quote skipped",
             {{"«конец.»", 0.0f, 0.3f}, {"дальше", 0.35f, 0.6f}},
             {"«конец.»", "дальше"}},
            {"quote and parenthesis after ?", {{"да?\")", 0.0f, 0.3f}, {"нет", 0.35f, 0.6f}}, {"да?\")", "нет"}},
            {"ellipsis and !", {{"так…", 0.0f, 0.3f}, {"ой!", 0.3f, 0.5f}, {"ну", 0.5f, 0.6f}}, {"так…", "ой!", "ну"}},
            {"only closing marks end nothing", {{"»", 0.0f, 0.1f}, {"a", 0.2f, 0.3f}}, {"» a"}},
            {"gap of 0.4 s keeps the line", {{"раз", 0.5f, 1.0f}, {"два", 1.4f, 1.6f}}, {"раз два"}},
            {"gap of 0.41 s splits it", {{"раз", 0.5f, 1.0f}, {"два", 1.41f, 1.6f}}, {"раз", "два"}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(lines_of(c.words)), c.lines) << c.what;
}

TEST(Assembly, TimesOfLines) {
    auto lines = lines_of({{"поздно", 3.0f, 3.5f}, {"назад", 3.6f, 3.55f}, {"ещё", 3.7f, 3.65f}});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FLOAT_EQ(lines[0].start, 3.0f) << "the first start stays even when later than 0.4 s";
    EXPECT_FLOAT_EQ(lines[0].end, 3.7f) << "a word ending before its start counts its start";
    EXPECT_FALSE(lines[0].speaker);

    lines = lines_of({{"наоборот", 1.0f, 0.5f}});
    EXPECT_FLOAT_EQ(lines[0].end, 1.0f);
    EXPECT_TRUE(lines_of({}).empty());
}

TEST(Assembly, SpeakersFromTurns) {
    const std::vector<Turn> turns = {{0, 0.0f, 1.0f}, {1, 2.0f, 3.0f}, {2, 4.0f, 5.0f}};
    struct Case {
        float start;
        std::size_t speaker;
    } cases[] = {
            {0.5f, 0},   // inside
            {0.95f, 0},  // probe 1.05 falls between: 0.05 after the first, 0.95 before the second
            {1.8f, 1},   // probe 1.9: nearer the second
            {9.0f, 2},   // after all
    };
    for (const auto& c : cases) EXPECT_EQ(pipeline::speaker_at(c.start, turns), c.speaker) << c.start;

    // Equally near turns on both sides: the earlier in the list.
    const float start = 3.4f, probe = start + 0.1f;
    EXPECT_EQ(pipeline::speaker_at(
                      start, std::vector<Turn>{{7, 4.0f, 5.0f}, {1, 0.0f, probe - 0.25f}, {2, probe + 0.25f, 9.0f}}),
              1u);
    EXPECT_EQ(pipeline::speaker_at(start, std::vector<Turn>{{2, probe + 0.25f, 9.0f}, {1, 0.0f, probe - 0.25f}}), 2u);
    EXPECT_FALSE(pipeline::speaker_at(1.0f, {}));

    // Overlapping turns: the first in list order that holds the probe.
    const std::vector<Turn> overlap = {{1, 0.0f, 2.0f}, {0, 0.0f, 2.0f}};
    EXPECT_EQ(pipeline::speaker_at(0.5f, overlap), 1u);

    auto lines = lines_of({{"я", 0.0f, 0.2f}, {"тоже", 0.3f, 0.5f}, {"а", 2.0f, 2.2f}, {"ты", 2.3f, 2.5f}},
                          {{0, 0.0f, 1.0f}, {1, 1.9f, 3.0f}});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "я тоже");
    EXPECT_EQ(lines[0].speaker, 0u);
    EXPECT_EQ(lines[1].text, "а ты");
    EXPECT_EQ(lines[1].speaker, 1u);

    // A speaker change splits even without a pause.
    lines = lines_of({{"раз", 0.0f, 0.9f}, {"два", 0.95f, 1.1f}}, {{0, 0.0f, 1.0f}, {1, 1.0f, 2.0f}});
    EXPECT_EQ(texts(lines), (std::vector<std::string>{"раз", "два"}));
}

std::vector<float> tone(double seconds, float amplitude) {
    std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = amplitude * std::sin(2 * M_PI * 440.0 * i / 16000.0);
    return out;
}

std::vector<float> join(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Pauses, QuietStretchesAfterSpeech) {
    // Silence before speech is no pause; a 1.2 s hole is; a 0.5 s hole is not.
    const auto samples = join(
            {tone(1.0, 0.0f), tone(1.0, 0.3f), tone(1.2, 0.0f), tone(1.0, 0.3f), tone(0.5, 0.0f), tone(1.0, 0.3f)});
    const auto pauses = pipeline::find_pauses(samples);
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_NEAR(pauses[0].start, 2.0f, 0.04f);
    EXPECT_NEAR(pauses[0].end, 3.2f, 0.04f);

    // Still open at the end: counted when long enough.
    const auto trailing = pipeline::find_pauses(join({tone(1.0, 0.3f), tone(0.9, 0.0f)}));
    ASSERT_EQ(trailing.size(), 1u);
    EXPECT_NEAR(trailing[0].end, 1.9f, 1e-4f);
    EXPECT_TRUE(pipeline::find_pauses(join({tone(1.0, 0.3f), tone(0.7, 0.0f)})).empty());
    EXPECT_TRUE(pipeline::find_pauses({}).empty());
}

}  // namespace
