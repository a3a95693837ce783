// Spoken punctuation, spacing and capitals of recognised words.
#include <gtest/gtest.h>

#include "normalize/normalize.h"

namespace {

// One row: recognised words, two switches and the exact text expected.
struct Case {
    std::vector<std::string> words;
    // When false, spoken names of marks stay words, but a loose mark is still attached: "world",
    // "!" gives "world!".
    bool commands;
    // When false, the first word keeps its case. A sentence end inside the text still raises the
    // next word, as in "да… Нет".
    bool sentence_start;
    std::string out;
};

TEST(NormalizeText, TableOfCases) {
    // Rows that pull against each other matter most. "точка" turns into a mark at the end but
    // stays a word in "Это точка зрения". A spoken question mark replaces a full stop already
    // there. After "Итог." the number 5 uses up the capital, so "штук" stays lower case.
    const Case cases[] = {
            {{}, true, true, ""},
            {{"", "  ", "\t"}, true, true, ""},
            {{"привет", "запятая", "как", "дела", "вопросительный", "знак"}, true, true, "Привет, как дела?"},
            {{"привет", "запятая", "как", "дела", "вопросительный", "знак"},
             false,
             true,
             "Привет запятая как дела вопросительный знак"},
            {{"Привет.", "точка"}, true, true, "Привет."},
            {{"Привет.", "вопросительный", "знак"}, true, true, "Привет?"},
            {{"это", "точка", "зрения"}, true, true, "Это точка зрения"},
            {{"точка", "Зрения,"}, true, true, "Точка Зрения,"},
            {{"конец", "точка"}, true, true, "Конец."},
            {{"точка", "с", "запятой"}, true, true, ";"},
            {{"слово", "Точка."}, true, true, "Слово."},
            {{"слово", "тире", "слово"}, true, true, "Слово — слово"},
            {{"кто", "дефис", "то"}, true, true, "Кто- то"},
            {{"конец.", "новая", "строка", "дальше"}, true, true, "Конец.\nДальше"},
            {{"абзац", "текст"}, true, true, "\n\nТекст"},
            {{"текст", "абзац"}, true, true, "Текст\n\n"},
            {{"скобка", "(", "текст", ")"}, true, true, "Скобка (текст)"},
            {{"привет", "мир"}, true, false, "привет мир"},
            {{"да", "многоточие", "нет"}, true, false, "да… Нет"},
            {{"итог.", "5", "штук"}, true, true, "Итог. 5 штук"},
            {{"«да»", "точка"}, true, false, "«да."},
            {{"«да»"}, true, true, "«Да»"},
            {{"с", "новой", "строки", "вот"}, true, true, "\nВот"},
            {{"hello", "world", "!"}, false, true, "Hello world!"},
            {{"ЗАПЯТАЯ"}, true, false, ","},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize::normalize_text(c.words, c.commands, c.sentence_start), c.out)
                << ::testing::PrintToString(c.words);
    }
}

}  // namespace
