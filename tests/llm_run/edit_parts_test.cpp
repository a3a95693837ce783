/*
 * Covers an edit request from planning to result: utterances are grouped into parts by size, a
 * part becomes a numbered message with an answer limit, the numbered reply is read back, and the
 * changed texts are counted. The numbers tie the steps together, since a reply line is matched to
 * its utterance by number. A reply that does not give exactly the expected numbers yields no texts
 * at all.
 */
#include "llm_run/edit_parts.h"

#include <gtest/gtest.h>

namespace {

using llm_run::read_numbered_reply;
using Texts = std::vector<std::string>;
using transcript::Utterance;

std::vector<Utterance> of_sizes(const std::vector<std::size_t>& sizes) {
    std::vector<Utterance> out;
    for (auto size : sizes) out.push_back({0, 0, std::nullopt, std::string(size, 'a')});
    return out;
}

// Pairs are half-open: {0, 2} holds utterances 0 and 1, and the next part starts at 2.
std::vector<std::pair<std::size_t, std::size_t>> ranges(const std::vector<llm_run::EditPart>& parts) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const auto& p : parts) out.emplace_back(p.first, p.end);
    return out;
}

TEST(EditParts, PartsFitTheBudgetOfTheEndpoint) {
    using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(ranges(llm_run::plan_edit_parts(of_sizes({5000, 5000, 976}), false)), (Ranges{{0, 3}}));
    // One byte more than the case above moves the last utterance into a part of its own. With the
    // flag set the budget is far smaller: 3005 bytes already split.
    EXPECT_EQ(ranges(llm_run::plan_edit_parts(of_sizes({5000, 5000, 977}), false)), (Ranges{{0, 2}, {2, 3}}));
    EXPECT_EQ(ranges(llm_run::plan_edit_parts(of_sizes({3000, 5}), true)), (Ranges{{0, 1}, {1, 2}}));
    EXPECT_EQ(ranges(llm_run::plan_edit_parts(of_sizes({1}), true)), (Ranges{{0, 1}}));
    std::string cyrillic;
    // 1300 letters are 2600 bytes, and even a one-byte neighbour before them goes into a separate
    // part.
    for (int i = 0; i < 1300; ++i) cyrillic += "д";
    EXPECT_EQ(ranges(llm_run::plan_edit_parts({{0, 0, std::nullopt, "x"}, {0, 0, std::nullopt, cyrillic}}, true)),
              (Ranges{{0, 1}, {1, 2}}));
}

TEST(EditParts, MessagesAndAnswerLimit) {
    const auto messages = llm_run::edit_messages("убери слова-паразиты", {{0, 0, 0, "  раз  "}, {0, 0, 1, " "}});
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].role, "system");
    EXPECT_TRUE(messages[0].content.ends_with("Задача: убери слова-паразиты"));
    // Texts are trimmed, yet a blank one keeps its number, so later numbers still match their
    // utterances.
    EXPECT_EQ(messages[1].content, "1. раз\n2. ");
    // Half the byte count, capped: 20000 bytes would give 10000 but stop at 8000.
    EXPECT_EQ(llm_run::edit_max_tokens(std::string(1024, 'a')), 512u);
    EXPECT_EQ(llm_run::edit_max_tokens(std::string(1026, 'a')), 513u);
    EXPECT_EQ(llm_run::edit_max_tokens(std::string(20000, 'a')), 8000u);
}

TEST(EditParts, NumberedRepliesAreAllOrNothing) {
    struct Case {
        std::string reply;
        std::optional<Texts> texts;
    };
    // Text before "1." and code fences are skipped, and "2)" or "+1." counts as a number. In "1.5
    // полтора" the first dot ends the number, leaving "5 полтора". A gap, a repeat, a surplus item
    // or an empty text refuses the whole reply.
    const std::vector<Case> cases = {
            {"1. один\n2. два", Texts{"один", "два"}},
            {"Вот исправленный текст:\n1. один\r\n2) два", Texts{"один", "два"}},
            {"```\n+1. один\n2. два. и три)\n```", Texts{"один", "два. и три)"}},
            {"1.5 полтора\n2. два", Texts{"5 полтора", "два"}},
            {"Строка 1. один\n1. один\n2. два", Texts{"один", "два"}},
            {"1. один\n3. два", std::nullopt},
            {"1. один\n1. два", std::nullopt},
            {"1. один\n2. два\n3. три", std::nullopt},
            {"1. один", std::nullopt},
            {"1. один\n2.", std::nullopt},
            {"1. один\n-2. два", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_numbered_reply(c.reply, 2), c.texts) << c.reply;
}

TEST(EditParts, ChangedCountsTrimmedDifferences) {
    // " два" equals "два " once both are trimmed, so only "3" counts.
    const std::vector<Utterance> stored = {{0, 0, 0, "раз"}, {0, 0, 0, "два "}, {0, 0, 0, "три"}};
    EXPECT_EQ(llm_run::count_changed(stored, {"раз", " два", "3"}), 1u);
    EXPECT_EQ(llm_run::count_changed(stored, {"раз", "два ", "три"}), 0u);
}

}  // namespace
