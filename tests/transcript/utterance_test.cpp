/*
 * Pins the JSON form of transcript lines and word lists, in both directions. Lines are written as
 * objects with sorted keys, while the readers take each item as an object or as an array in field
 * order, and refuse wrong types with an exact message. The tests compare dumped text for the
 * writer, values for the round trip, and error strings for bad input.
 */
#include "transcript/utterance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
using nlohmann::json;
using transcript::Utterance;

TEST(UtteranceJson, WritesSortedKeysWidenedFloatsAndNullSpeakers) {
    // Floats are widened to double before printing, so 1.1f shows as 1.100000023841858. JSON has
    // no infinity or NaN; both become null, as does a missing speaker.
    const std::vector<Utterance> lines = {
            {1.1f, 3.0f, 0, "привет"},
            {0.1f, std::numeric_limits<float>::infinity(), std::nullopt, "b"},
            {std::nanf(""), 2.0f, 7, ""},
    };
    EXPECT_EQ(transcript::serialize_utterances(lines).dump(),
              R"([{"end":3.0,"speaker":0,"start":1.100000023841858,"text":"привет"},)"
              R"({"end":null,"speaker":null,"start":0.10000000149011612,"text":"b"},)"
              R"({"end":2.0,"speaker":7,"start":null,"text":""}])");
    EXPECT_EQ(transcript::serialize_utterances({}).dump(), "[]");
}

TEST(UtteranceJson, WrittenLinesReadBackToTheSameValues) {
    // Widening a float to double is exact, so narrowing it again gives the same value and plain
    // equality holds. The second line ends before it starts: the reader does not check that order.
    const std::vector<Utterance> lines = {{0.1f, 1.1f, std::nullopt, "a"}, {2.5f, 1e-7f, 3, "б"}};
    const auto back = transcript::read_utterances(json::parse(transcript::serialize_utterances(lines).dump()));
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->size(), 2u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ((*back)[i].start, lines[i].start);
        EXPECT_EQ((*back)[i].end, lines[i].end);
        EXPECT_EQ((*back)[i].speaker, lines[i].speaker);
        EXPECT_EQ((*back)[i].text, lines[i].text);
    }
}

TEST(UtteranceJson, ReaderAcceptsObjectsAndArraysStrictInTypes) {
    // An array item is start, end, speaker, text, and holds null where there is no speaker; an
    // object may leave the speaker out. Unknown keys are ignored, and speaker 0 is a real speaker,
    // distinct from none.
    const auto ok = transcript::read_utterances(json::parse(
            R"([[1, 2, null, "a"], {"start": -1.5, "end": 2, "text": "b", "other": 1}, {"start": 0, "end": 0, "speaker": 0, "text": ""}])"));
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(ok->size(), 3u);
    EXPECT_EQ((*ok)[0].start, 1.0f);
    EXPECT_FALSE((*ok)[0].speaker);
    EXPECT_EQ((*ok)[0].text, "a");
    EXPECT_EQ((*ok)[1].start, -1.5f);
    EXPECT_FALSE((*ok)[1].speaker);
    EXPECT_EQ((*ok)[2].speaker, 0u);
    EXPECT_TRUE(transcript::read_utterances(json::array())->empty());

    // The whole message is compared, so rewording one breaks this table. A negative speaker is an
    // invalid value, as it is still an integer, while 1.5 is an invalid type. Null is refused for
    // a start, so a line written with a NaN or infinite time does not read back.
    const struct {
        const char* input;
        const char* error;
    } bad[] = {
            {R"({})", "invalid type: map, expected a sequence"},
            {R"([{"end": 1, "text": ""}])", "missing field `start`"},
            {R"([{"start": 0, "text": ""}])", "missing field `end`"},
            {R"([{"start": 0, "end": 1}])", "missing field `text`"},
            {R"([{"start": null, "end": 1, "text": ""}])", "invalid type: null, expected f32"},
            {R"([{"start": "0", "end": 1, "text": ""}])", "invalid type: string \"0\", expected f32"},
            {R"([{"start": 0, "end": 1, "text": "", "speaker": -1}])", "invalid value: integer `-1`, expected usize"},
            {R"([{"start": 0, "end": 1, "text": "", "speaker": 1.5}])",
             "invalid type: floating point `1.5`, expected usize"},
            {R"([{"start": 0, "end": 1, "text": 5}])", "invalid type: integer `5`, expected a string"},
            {R"([[1, 2, null]])", "invalid length 3, expected struct Utterance with 4 elements"},
            {R"([[1, 2, null, "a", 5]])", "invalid length 5, expected fewer elements in array"},
            {R"([7])", "invalid type: integer `7`, expected struct Utterance"},
    };
    for (const auto& c : bad) {
        const auto r = transcript::read_utterances(json::parse(c.input));
        ASSERT_FALSE(r) << c.input;
        EXPECT_EQ(r.error(), c.error) << c.input;
    }
}

TEST(UtteranceJson, WordListsReadInBothForms) {
    // In the array form a word begins with its text, unlike an utterance, which ends with it.
    const auto ok = transcript::read_words(json::parse(R"([["да", 0.5, 1], {"end": 2, "start": 1.5, "text": "нет"}])"));
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(ok->size(), 2u);
    EXPECT_EQ((*ok)[0].text, "да");
    EXPECT_EQ((*ok)[1].start, 1.5f);
    // The list must be the top-level value; an object wrapped around it is refused. The item
    // errors follow the same pattern as for utterances, with the struct's own name and length.
    for (const auto& [input, error] : std::vector<std::pair<const char*, const char*>>{
                 {R"({"words": []})", "invalid type: map, expected a sequence"},
                 {R"([["a", 1]])", "invalid length 2, expected struct Word with 3 elements"},
                 {R"([{"text": "a", "start": 1}])", "missing field `end`"}}) {
        const auto r = transcript::read_words(json::parse(input));
        ASSERT_FALSE(r) << input;
        EXPECT_EQ(r.error(), error);
    }
}

}  // namespace
