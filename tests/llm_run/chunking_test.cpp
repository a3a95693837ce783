/*
 * Checks how text lines are packed into chunks under a byte limit and how the notice about a long
 * transcript is worded. Chunk sizes are compared in bytes, so Cyrillic input shows whether a cut
 * falls between letters. The notice tests compare the wording itself, because the rounded sizes
 * and the part count are embedded in it.
 */
#include "llm_run/chunking.h"

#include <gtest/gtest.h>

namespace {

using llm_run::long_notice;
using llm_run::split_chunks;
using Lines = std::vector<std::string>;

// Two bytes per letter in UTF-8, so 500 letters make 1000 bytes.
std::string cyrillic(std::size_t letters) {
    std::string s;
    for (std::size_t i = 0; i < letters; ++i) s += "ж";
    return s;
}

TEST(SplitChunks, WholeLinesFillChunksUpToTheLimit) {
    // Three lines and two newlines take 302 bytes; a fourth line would make 403, so seven lines
    // pack as 3, 3 and 1.
    const Lines hundreds(7, std::string(100, 'a'));
    const auto chunks = split_chunks(hundreds, 100);  // behaves as 400
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].size(), 302u);
    EXPECT_EQ(chunks[2].size(), 100u);
    EXPECT_TRUE(split_chunks({}, 1000).empty());
    EXPECT_EQ(split_chunks({"a", "", "b"}, 400), Lines({"a\n\nb"}));
    // A last chunk of blank lines alone is dropped.
    EXPECT_EQ(split_chunks({std::string(400, 'x'), "", " "}, 400), Lines({std::string(400, 'x')}));
}

TEST(SplitChunks, LongLinesBreakAtSentenceEndsSpacesOrCharacterBoundaries) {
    struct Case {
        std::string line;
        std::vector<std::size_t> sizes;
    };
    // The leading "a" puts byte 400 inside a letter, so that piece stops at 399. Of two sentence
    // ends in reach the later wins: 100 + 1 + 1 + 100 + 1 = 203, and the space after it is
    // dropped.
    const std::vector<Case> cases = {
            {cyrillic(500), {400, 400, 200}},
            {"a" + cyrillic(500), {399, 400, 202}},
            {std::string(100, 'w') + "! " + std::string(100, 'x') + ". " + std::string(300, 'y'), {203, 300}},
            {std::string(390, 'w') + " " + std::string(100, 'x'), {390, 100}},
    };
    for (const auto& c : cases) {
        const auto chunks = split_chunks({c.line}, 400);
        std::vector<std::size_t> sizes;
        for (const auto& chunk : chunks) sizes.push_back(chunk.size());
        EXPECT_EQ(sizes, c.sizes) << c.line.substr(0, 20);
        for (const auto& chunk : chunks) EXPECT_LE(chunk.size(), 400u);
    }
    // A window whose only space is its first byte gives an empty piece: an empty line in the chunk.
    const auto chunks = split_chunks({"ab", " " + std::string(450, 'z')}, 400);
    ASSERT_GE(chunks.size(), 1u);
    EXPECT_EQ(chunks[0], "ab\n");
}

// Text size rounds up, the size per pass rounds down: 1025 bytes show as 2 КБ, 24575 as 23. The
// flag adds the sentence about loading when there are several parts, not for a single one.
TEST(LongNotice, SizesAndParts) {
    EXPECT_EQ(long_notice(false, "m", 0, 360000, 1),
              "Расшифровка — 1 КБ текста. m прочитает её целиком за один заход и сразу напишет конспект.");
    EXPECT_EQ(long_notice(true, "m", 1025, 12288, 1),
              "Расшифровка — 2 КБ текста. m прочитает её целиком за один заход и сразу напишет конспект.");
    EXPECT_EQ(long_notice(false, "m", 50000, 24575, 3),
              "Расшифровка длинная — 49 КБ текста, а m за один заход берёт до 23 КБ. Поэтому читаю по частям: "
              "перескажу каждую из 3, потом сведу пересказы в один конспект.");
    EXPECT_TRUE(long_notice(true, "m", 50000, 12288, 5)
                        .ends_with(" до 12 КБ. Поэтому читаю по частям: перескажу каждую из 5, потом сведу пересказы "
                                   "в один конспект. Модель считает на этом компьютере: первая часть идёт дольше "
                                   "остальных — модель загружается в память."));
}

}  // namespace
