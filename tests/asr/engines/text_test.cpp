// Token tables and the text the engines assemble from tokens.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "asr/chunked.h"
#include "asr/resources.h"
#include "asr/utf8.h"
#include "asr/vocab.h"
#include "asr/whisper_text.h"
#include "support/asr_models.h"
#include "support/temp_env.h"

namespace {

using testsupport::byte_level;

// Of the six lines, the one without a space is skipped, and x and y both claim id 3, where the
// later line wins. That leaves 4 entries although five lines carry an id. The U+2581 mark turns
// into a plain space, and the carriage return does not end up in the id.
TEST(Vocab, ReadsLinesSplitAtTheLastSpace) {
    const auto v = asr::parse_vocab("\xE2\x96\x81hello 17\r\na b 5\nnospace\n<blk> 1024\nx 3\ny 3\n");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->tokens.at(17), " hello");
    EXPECT_EQ(v->tokens.at(5), "a b");
    EXPECT_EQ(v->tokens.at(3), "y");
    EXPECT_EQ(v->entries, 4);
    EXPECT_EQ(v->blank_id, 1024);
}

// Without a <blk> line the blank is the entry count minus one: 257 entries give 256, and an empty
// table gives 0 - 1 = -1. An empty text is a successful load, not an error.
TEST(Vocab, BlankIsTheLastEntryWithoutBlkAndMinusOneWhenEmpty) {
    std::string text;
    for (int i = 0; i < 257; ++i) text += "t" + std::to_string(i) + " " + std::to_string(i) + "\n";
    const auto v = asr::parse_vocab(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->entries, 257);
    EXPECT_EQ(v->blank_id, 256);
    const auto empty = asr::parse_vocab("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->entries, 0);
    EXPECT_EQ(empty->blank_id, -1);
}

// One bad id rejects the table even when good lines come before it. In the last case "x 1 2 3" is
// a valid token "x 1 2" with id 3, and the load still fails on the lone minus after "b 1".
TEST(Vocab, JunkIdsFailTheWholeLoadWithTheirReason) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // "b 2 " ends in a space, so the split at the last space leaves an empty id rather than 2.
    for (const Case& c : {Case{"a 1\nb 2 \n", "пуст"}, Case{"a 1x\n", "недопустимая цифра"},
                          Case{"a 99999999999999999999\n", "вне допустимого диапазона"}, Case{"a +\n", "без цифр"},
                          Case{"x 1 2 3\nb 1 -\n", "без цифр"}}) {
        const auto v = asr::parse_vocab(c.text);
        ASSERT_FALSE(v) << c.text;
        // The reason is looked up as a substring, so the message may carry other text around it.
        EXPECT_NE(v.error().find(c.reason), std::string::npos) << v.error();
    }
    // Both ends of the signed 64-bit range are valid ids, and an explicit plus sign is accepted.
    const auto edge = asr::parse_vocab("lo -9223372036854775808\nhi +9223372036854775807\n");
    ASSERT_TRUE(edge) << edge.error();
    EXPECT_EQ(edge->tokens.at(std::numeric_limits<std::int64_t>::min()), "lo");
    EXPECT_EQ(edge->tokens.at(std::numeric_limits<std::int64_t>::max()), "hi");
}

// The byte FF cannot occur in UTF-8, so the file is refused although its first line would parse.
TEST(Vocab, FileThatIsNotUtf8OrMissingIsAnError) {
    testsupport::TempEnv env;
    const auto bad = env.root() / "bad.txt";
    testsupport::write_text(bad, "a 1\n\xFF 2\n");
    EXPECT_FALSE(asr::load_vocab(bad));
    EXPECT_FALSE(asr::load_vocab(env.root() / "missing.txt"));
}

// Each step adds a file that outranks those already written, and the losers stay in place, so each
// result shows a precedence and not just a find. Reordering the writes would lose that.
TEST(Resources, ResourcesFolderWinsAndParentsAreSearched) {
    testsupport::TempEnv env;
    const auto exe_dir = env.root() / "a" / "b" / "bin";
    std::filesystem::create_directories(exe_dir);
    EXPECT_FALSE(asr::find_resource_from(exe_dir, "nemo128.onnx"));
    // This folder sits two levels above bin, so the search must climb past b to reach it.
    testsupport::write_text(env.root() / "a" / "resources" / "nemo128.onnx", "x");
    EXPECT_EQ(asr::find_resource_from(exe_dir, "nemo128.onnx"), env.root() / "a" / "resources" / "nemo128.onnx");
    // A bare file beside the executable beats a resources folder further up: nearness counts
    // before the folder.
    testsupport::write_text(exe_dir / "nemo128.onnx", "x");
    EXPECT_EQ(asr::find_resource_from(exe_dir, "nemo128.onnx"), exe_dir / "nemo128.onnx");
    testsupport::write_text(exe_dir / "resources" / "nemo128.onnx", "x");
    EXPECT_EQ(asr::find_resource_from(exe_dir, "nemo128.onnx"), exe_dir / "resources" / "nemo128.onnx");
    // The capitalised folder name is found as well, here one level above bin.
    testsupport::write_text(env.root() / "a" / "b" / "Resources" / "gigaam_v3.onnx", "x");
    EXPECT_EQ(asr::find_resource_from(exe_dir, "gigaam_v3.onnx"),
              env.root() / "a" / "b" / "Resources" / "gigaam_v3.onnx");
}

// A word starts at its first frame times the step and ends one frame after its last: "hello"
// covers frames 10 and 11, so 0.8 to 12 * 0.08 = 0.96. The <unk> at frame 12 does not stretch it,
// or the end would be 1.04.
TEST(TokensToWords, JoinsPiecesAndSkipsUnknownAndUnk) {
    const asr::TokenTable table{{1, " hel"}, {2, "lo"}, {3, " world"}, {4, "<unk>"}, {9, "!"}};
    const std::int64_t tokens[] = {1, 2, 4, 3, 77, 9};
    const std::uint64_t frames[] = {10, 11, 12, 14, 15, 15};
    const auto words = asr::tokens_to_words(table, tokens, frames, 0.08f);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].text, "hello");
    EXPECT_FLOAT_EQ(words[0].start, 0.8f);
    EXPECT_FLOAT_EQ(words[0].end, 0.96f);
    EXPECT_EQ(words[1].text, "world!");
    EXPECT_FLOAT_EQ(words[1].start, 1.12f);
    EXPECT_FLOAT_EQ(words[1].end, 1.28f);
}

// Ends follow (last frame + 1) * 0.04, so the empty token at frame 5 gives 0.24. Tokens and frames
// are paired up to the shorter list, which is why the last case keeps one token out of three.
TEST(TokensToWords, FirstTokenOpensAWordAndEmptyTextsStretchIt) {
    const asr::TokenTable table{{1, "ab"}, {2, ""}, {3, " "}, {4, "cd"}, {5, "\xE2\x80\x83x"}};
    struct Case {
        std::vector<std::int64_t> tokens;
        std::vector<std::uint64_t> frames;
        std::vector<std::string> texts;
        std::vector<float> ends;
    };
    const Case cases[] = {
            {{1, 2}, {0, 5}, {"ab"}, {0.24f}},   // empty text moves the end only
            {{2, 1}, {3, 4}, {"ab"}, {0.2f}},    // an empty first token opens the word the next fills
            {{3, 4}, {1, 2}, {"cd"}, {0.12f}},   // the word-start mark alone, filled by the next token
            {{5, 1}, {0, 1}, {"xab"}, {0.08f}},  // Unicode space trimmed; "ab" joins it
            {{1, 4, 1}, {0}, {"ab"}, {0.04f}},   // fewer frames than tokens
    };
    for (const Case& c : cases) {
        const auto words = asr::tokens_to_words(table, c.tokens, c.frames, 0.04f);
        ASSERT_EQ(words.size(), c.texts.size());
        for (std::size_t i = 0; i < words.size(); ++i) {
            EXPECT_EQ(words[i].text, c.texts[i]);
            EXPECT_FLOAT_EQ(words[i].end, c.ends[i]);
        }
    }
    // With an empty table the id is unknown, and an unknown id opens no word.
    EXPECT_TRUE(asr::tokens_to_words({}, std::vector<std::int64_t>{1}, std::vector<std::uint64_t>{0}, 0.04f).empty());
}

TEST(Utf8, BrokenSequencesBecomeOneReplacementPerMaximalSubpart) {
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(asr::decode_lossy("a\xD0"), "a" + r);
    EXPECT_EQ(asr::decode_lossy("\xE2\x82z"), r + "z");       // truncated three-byte character
    EXPECT_EQ(asr::decode_lossy("\xC0\xAF"), r + r);          // never-valid lead bytes, each on its own
    // After ED only 80 to 9F may follow, so A0 cannot extend the sequence and the three bytes are
    // replaced one by one.
    EXPECT_EQ(asr::decode_lossy("\xED\xA0\x80"), r + r + r);  // surrogates
    EXPECT_EQ(asr::decode_lossy("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
    // The em space U+2003 and the tab separate like a plain space, and runs or outer spaces yield
    // no empty pieces.
    EXPECT_EQ(asr::split_space(" a\xE2\x80\x83\tb  c\n"), (std::vector<std::string>{"a", "b", "c"}));
}

// Printable bytes stand for themselves; the other 68 take code points from 0x100 up in byte order.
// Bytes 00 to 20 fill 0x100 to 0x120, 7F to A0 fill 0x121 to 0x142, and AD takes 0x143, so 0x144
// is the first code point with no byte.
TEST(WhisperText, ByteDecoderIsTheInverseOfTheByteAlphabet) {
    const auto table = whisper_onnx::build_byte_decoder();
    ASSERT_EQ(table.size(), 256u);
    EXPECT_EQ(table.at(U'!'), 0x21);
    EXPECT_EQ(table.at(0x100), 0x00);
    EXPECT_EQ(table.at(0x120), 0x20);
    EXPECT_EQ(table.at(0x121), 0x7F);
    EXPECT_EQ(table.at(0x143), 0xAD);
    EXPECT_EQ(table.count(0x144), 0u);
}

// Token texts are first mapped back to bytes, and only the joined bytes are read as UTF-8;
// decoding token by token would break the character split over ids 12 and 13. Id 18 holds U+0144,
// which is outside the byte alphabet and vanishes, leaving "xy". Texts that start with "<|" are
// dropped, while "<" and "<a" stay.
TEST(WhisperText, AssemblesBytesDropsSpecialsAndRepairsNothingElse) {
    const auto bd = whisper_onnx::build_byte_decoder();
    const asr::TokenTable t{{1, "<|startoftranscript|>"},
                            {2, "<|ru|>"},
                            {3, "<|transcribe|>"},
                            {4, "<|notimestamps|>"},
                            {6, byte_level(" hello")},
                            {7, byte_level(" world")},
                            {12, byte_level("\xD0")},
                            {13, byte_level("\xBF")},
                            {14, "<"},
                            {15, "<a"},
                            {16, "<|"},
                            {18, "x\xC5\x84y"},
                            {10, byte_level(" при")},
                            {11, byte_level("вет")}};
    struct Case {
        std::vector<std::int64_t> ids;
        std::string text;
    };
    const Case cases[] = {
            {{1, 2, 3, 4}, ""},
            {{1, 2, 3, 4, 6, 7}, "hello world"},
            {{1, 1, 3, 4, 10, 11}, "привет"},
            {{12, 13, 11}, "пвет"},          // one character from two tokens
            {{6, 12}, "hello\xEF\xBF\xBD"},  // cut after the first byte
            {{14, 15, 16, 6}, "<<a hello"},
            {{6, 99, 7}, "hello world"},
            {{18}, "xy"},
            {{9, 6}, "hello"},  // unknown id first
    };
    for (const Case& c : cases) EXPECT_EQ(whisper_onnx::tokens_to_text(t, bd, c.ids), c.text);
    EXPECT_EQ(whisper_onnx::tokens_to_text({}, bd, std::vector<std::int64_t>{6, 7}), "");
    // The leading space is removed but the trailing one is kept.
    EXPECT_EQ(whisper_onnx::tokens_to_text({{1, byte_level(" a ")}}, bd, std::vector<std::int64_t>{1}), "a ");
}

}  // namespace
