#include "history/text_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Random texts of Cyrillic letters (of the block and past it), ASCII, spaces
// and characters of two to four bytes, long enough to cross the 16-place
// steps and end in the remainder, and to come back whole from the
// scan's form; queries cut from the text itself (found) and made up (mostly
// not), at character boundaries as a typed query has them.
TEST(TextScan, FindsWhatAPlainFindFinds) {
    const std::vector<std::string> pieces = {"а", "б", "р", "ё", "ѐ", "ґ", " ", "a", "b", "°", "—", "😀", "ÿ", "Ѐ"};
    std::mt19937 random(7);
    auto piece = [&] { return pieces[random() % pieces.size()]; };
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> chars;
        for (unsigned n = random() % 120; n > 0; --n) chars.push_back(piece());
        auto joined = [&](std::size_t from, std::size_t to) {
            std::string out;
            for (std::size_t i = from; i < to; ++i) out += chars[i];
            return out;
        };
        const std::string text = joined(0, chars.size());
        std::vector<std::string> queries;
        for (int q = 0; q < 4; ++q) {
            std::string made;
            for (unsigned n = 1 + random() % 4; n > 0; --n) made += piece();
            queries.push_back(made);
        }
        if (!chars.empty()) {
            const std::size_t from = random() % chars.size();
            queries.push_back(joined(from, std::min(chars.size(), from + 1 + random() % 20)));
            queries.push_back(
                    joined(chars.size() - std::min<std::size_t>(chars.size(), 1 + random() % 20), chars.size()));
        }
        const std::string scanned = history::scan_text(text);
        ASSERT_EQ(history::plain_text(scanned), text);
        for (const auto& q : queries)
            EXPECT_EQ(history::holds_query(scanned, history::scan_query(q)), text.find(q) != std::string::npos)
                    << "«" << q << "» in «" << text << "»";
    }
}

// The rows file keeps the plain text, so every text, malformed bytes as well,
// must come back from the scan's form as it went in.
TEST(TextScan, ItsFormIsHalfTheSizeAndGivesTheTextBack) {
    const struct {
        std::string text;
        std::size_t scanned_size;
    } cases[] = {
            {"", 0},
            {"созвонимся завтра", 17},         // one byte a letter
            {"ёж, ѐ и Џ", 9},                  // the whole block, ASCII as it is
            {"ґанок", 6 + 4},                  // past the block: six bytes
            {"😀 ok", 6 + 3},                   // four bytes in UTF-8
            {"\xD0 \xFF\xC0\xAF", 4 * 6 + 1},  // malformed and overlong bytes one by one
            {"\xED\xA0\x80", 3 * 6},           // a surrogate's bytes
    };
    for (const auto& c : cases) {
        const std::string scanned = history::scan_text(c.text);
        EXPECT_EQ(scanned.size(), c.scanned_size) << c.text;
        EXPECT_EQ(history::plain_text(scanned), c.text) << c.text;
    }
}

TEST(TextScan, FiltersOnTheRarestLetters) {
    const struct {
        std::string query;
        std::size_t first, second;
    } cases[] = {
            {"квазар", 3, 0},  // з, then к: о, а and р are everywhere
            {"в и", 0, 2},     // the space last of all
            {"the", 1, 0},     // English letters by their own frequency: h, then t
            {"щука", 0, 1},    // щ, then у
            {"x", 0, 0},       // one byte: both probes on it
    };
    for (const auto& c : cases) {
        const auto q = history::scan_query(c.query);
        EXPECT_EQ(q.first_probe, c.first) << c.query;
        EXPECT_EQ(q.second_probe, c.second) << c.query;
    }
}

}  // namespace
