#include "history/text_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Random texts from a few letters, spaces and bytes that continue other
// characters, long enough to cross the sixteen-place steps and end in the
// remainder; queries cut from the text itself (found) and made up (mostly not).
TEST(TextScan, FindsWhatAPlainFindFinds) {
    const std::vector<std::string> pieces = {"а", "б", "в", "р", "ё", " ", "a", "b", "°", "—", "\xD0", "\xB0"};
    std::mt19937 random(7);
    auto piece = [&] { return pieces[random() % pieces.size()]; };
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (unsigned n = random() % 60; n > 0; --n) text += piece();
        std::vector<std::string> queries;
        for (int q = 0; q < 4; ++q) {
            std::string made;
            for (unsigned n = 1 + random() % 4; n > 0; --n) made += piece();
            queries.push_back(made);
        }
        if (!text.empty()) {
            const std::size_t from = random() % text.size();
            queries.push_back(text.substr(from, 1 + random() % 20));
            queries.push_back(text.substr(text.size() - std::min<std::size_t>(text.size(), 1 + random() % 20)));
        }
        for (const auto& q : queries)
            EXPECT_EQ(history::holds_query(text, history::scan_query(q)), text.find(q) != std::string::npos)
                    << "«" << q << "» in «" << text << "»";
    }
}

TEST(TextScan, FiltersOnRareBytesFarApart) {
    const struct {
        std::string query;
        std::size_t first, second;
    } cases[] = {
            {"квазар", 1, 11},   // the letters' second bytes, not their 0xD0 and 0xD1
            {"в и", 1, 4},       // the space only before the lead bytes
            {"ab", 0, 1},        // ASCII letters as they come
            {"\xD0\xD1", 0, 1},  // lead bytes when nothing else is there
            {"x", 0, 0},         // one byte: both probes on it
    };
    for (const auto& c : cases) {
        const auto q = history::scan_query(c.query);
        EXPECT_EQ(q.first_probe, c.first) << c.query;
        EXPECT_EQ(q.second_probe, c.second) << c.query;
    }
}

}  // namespace
