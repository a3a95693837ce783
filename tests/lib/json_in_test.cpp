/*
 * Checks the reading of JSON that comes from outside. lib::parse_json gives either a document or a
 * short error text, and lib::is_json_document must agree with it on whether a text is valid. The
 * cases cover the depth bound, broken bytes and syntax, reading time on a long list, and a
 * caller's own check that runs during parsing.
 */
#include "lib/json_in.h"
#include "lib/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <string>

namespace {

// Puts the inner text, or a 1 when there is none, inside the given number of levels: two levels of
// '{' give {"k":{"k":1}}.
std::string nested(int levels, char open, char close, const std::string& inner = "") {
    std::string out;
    for (int i = 0; i < levels; ++i) out += open == '{' ? "{\"k\":" : std::string(1, open);
    out += inner.empty() ? "1" : inner;
    for (int i = 0; i < levels; ++i) out += close;
    return out;
}

TEST(JsonIn, NestingUpToTheBoundIsReadAndBeyondItRefused) {
    // Arrays and objects share one count: 64 arrays around 65 objects make 129 levels, one over
    // the bound. The million open brackets are never closed, yet the answer must be the depth
    // error, so the bound has to act during reading and before the text runs out.
    const struct {
        std::string text;
        bool ok;
    } cases[] = {
            {nested(lib::kJsonMaxDepth, '[', ']'), true},        {nested(lib::kJsonMaxDepth, '{', '}'), true},
            {nested(lib::kJsonMaxDepth + 1, '[', ']'), false},   {nested(lib::kJsonMaxDepth + 1, '{', '}'), false},
            {nested(64, '[', ']', nested(65, '{', '}')), false}, {std::string(1000000, '['), false},
    };
    for (const auto& c : cases) {
        const auto parsed = lib::parse_json(c.text);
        EXPECT_EQ(parsed.ok(), c.ok) << c.text.size();
        if (!c.ok) {
            EXPECT_EQ(parsed.error(), "вложенность JSON глубже 128 уровней");
        }
        EXPECT_EQ(lib::is_json_document(c.text), c.ok) << c.text.size();
    }
}

// The quick check takes exactly what the parser takes, where the two
// readers part too: a leading mark, integers past 64 bits, white space around.
TEST(JsonIn, TheQuickCheckTakesWhatTheParserTakes) {
    for (const std::string text : {"\xEF\xBB\xBF{\"a\": 1}", "[123456789012345678901234567890]", "[1e400]", " {} \n\t",
                                   "{\"a\": 1} x", "{\"a\": \"\xD0\"}", "[01]", "{\"a\":}", "", "\"\\ud800\"", "nul",
                                   "{\"a\": 1, \"a\": 2}", "[1,]", "\"\t\""}) {
        // Only agreement is checked, so a text that both accept and one that both refuse pass
        // alike.
        EXPECT_EQ(lib::is_json_document(text), lib::parse_json(text).ok()) << text;
    }
}

// The processor time of the calling thread: the work itself, whatever else
// the machine is doing.
std::chrono::nanoseconds thread_time() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The lines of a long transcript as a page sends them; read in a time of
// their length, where their square would take minutes.
TEST(JsonIn, ALongListOfObjectsIsReadInATimeOfItsLength) {
    constexpr int kLines = 40000;
    std::string text = "{\"utterances\":[";
    for (int i = 0; i < kLines; ++i) {
        if (i) text += ',';
        text += R"({"start":)" + std::to_string(i) + R"(,"speaker":1,"text":"Реплика"})";
    }
    text += "]}";
    const auto began = thread_time();
    const auto parsed = lib::parse_json(text);
    const auto took = thread_time() - began;
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ((*parsed)["utterances"].size(), std::size_t{kLines});
    // The last line is looked at to show that the list was read to its end and in order.
    EXPECT_EQ((*parsed)["utterances"][kLines - 1]["start"], kLines - 1);
    // A loose limit, so that slow machines pass. Work that grew with the square of 40000 lines
    // would be 1.6 billion steps and go well past it.
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(JsonIn, EveryFailureIsATextNotAnException) {
    // Bytes count from 1: in {"a": 1} x the stray x is byte 10. The case of 300 letters makes sure
    // the quoted piece is cut, since the whole error must stay under 200 bytes.
    const struct {
        std::string text;
        std::string error_start;
    } cases[] = {
            {"", "текст оборвался, байт 1"},
            {"{\"a\": 1} x", "неверное значение, байт 10, прочитано «1} x»"},
            {"\"\xFF\"", "байт не из UTF-8, байт 2, прочитано «\"\\xFF»"},
            {"{\"a\": tru}", "неверное значение, байт 10, прочитано «\"a\": tru}»"},
            {"[\"\x01\"]", "неэкранированный управляющий знак в строке, байт 3, прочитано «\"<U+0001>»"},
            {"[1] ]", "лишний текст после документа, байт 5"},
            {"[1e400]", "число вне допустимого диапазона"},
            {"\"" + std::string(300, 'a') + "\xC3", "байт не из UTF-8"},
    };
    // In our words, valid UTF-8 whatever the bytes were, and short.
    for (const auto& c : cases) {
        const auto parsed = lib::parse_json(c.text);
        ASSERT_FALSE(parsed) << c.text;
        // Searching backwards from position 0 can match only at the start, so this is a test of
        // the beginning.
        EXPECT_EQ(parsed.error().rfind(c.error_start, 0), 0u) << parsed.error();
        EXPECT_TRUE(text::is_valid_utf8(parsed.error())) << parsed.error();
        EXPECT_EQ(parsed.error().find("json.exception"), std::string::npos) << parsed.error();
        EXPECT_LT(parsed.error().size(), 200u) << parsed.error();
    }
}

TEST(JsonIn, TheCallersCheckSeesEveryKeyAndItsRefusalIsTheError) {
    std::string keys;
    // Returns nothing, so it can watch or throw but not drop values. It is called for other events
    // too and must pick out the keys itself.
    const auto check = [&keys](nlohmann::json::parse_event_t event, const nlohmann::json& parsed) {
        if (event != nlohmann::json::parse_event_t::key) return;
        keys += parsed.get<std::string>();
        if (parsed == "bad") throw std::runtime_error("ключ bad");
    };
    EXPECT_EQ(*lib::parse_json(R"({"a": {"b": 1}})", check), nlohmann::json::parse(R"({"a": {"b": 1}})"));
    // Keys come in the order of the text, with nested ones included.
    EXPECT_EQ(keys, "ab");
    const auto refused = lib::parse_json(R"({"c": 1, "bad": 2})", check);
    ASSERT_FALSE(refused);
    // The words of the thrown exception become the error unchanged, with no position added.
    EXPECT_EQ(refused.error(), "ключ bad");
}

}  // namespace
