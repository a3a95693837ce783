/*
 * Turns recognised words into finished text in three passes: assemble joins the words and swaps
 * spoken commands for marks, space_marks settles the spaces around marks and brackets, and
 * capitalise raises the letters that open sentences. The first pass builds UTF-8 bytes while the
 * other two walk code points, so the text is decoded again before each of them. Spaces written by
 * the first pass are provisional, as the second may drop or add some. Calls share nothing but the
 * constant command table.
 */
#include "normalize/normalize.h"

#include <array>
#include <string_view>

#include "lib/text.h"

namespace normalize {
namespace {

struct Command {
    // Must be in lower case: the heard word is lowered for all of Unicode, this side for ASCII
    // alone.
    std::vector<std::string_view> spoken;
    std::string_view replacement;
    // True removes the spaces before the mark; false, used for the dash, keeps one on either side.
    bool attach;
};

// assemble takes the first row that matches, so a longer command must stand above a shorter one it
// begins with. With "точка" above "точка с запятой", those three words would give "." and then "с
// запятой" as text.
const std::vector<Command>& command_table() {
    static const std::vector<Command> table = {
            {{"с", "новой", "строки"}, "\n", true},
            {{"новая", "строка"}, "\n", true},
            {{"новый", "абзац"}, "\n\n", true},
            {{"абзац"}, "\n\n", true},
            {{"вопросительный", "знак"}, "?", true},
            {{"восклицательный", "знак"}, "!", true},
            {{"знак", "вопроса"}, "?", true},
            {{"многоточие"}, "…", true},
            {{"запятая"}, ",", true},
            {{"двоеточие"}, ":", true},
            {{"точка", "с", "запятой"}, ";", true},
            {{"тире"}, "—", false},
            {{"дефис"}, "-", true},
            {{"точка"}, ".", true},
    };
    return table;
}

// "точка" before these words is a word of a set phrase, not a period.
constexpr std::array<std::string_view, 10> kPointPhrases = {"зрения",  "зрение",  "выхода",  "входа",      "опоры",
                                                            "отсчёта", "отсчета", "кипения", "невозврата", "росы"};

bool is_closing(char32_t c) {
    switch (c) {
        case U'!':
        case U')':
        case U',':
        case U'.':
        case U':':
        case U';':
        case U'?':
        case U'»':
        case U'…':
            return true;
        default:
            return false;
    }
}

bool is_opening(char32_t c) { return c == U'(' || c == U'«'; }

std::u32string points(std::string_view s) {
    auto decoded = text::decode_utf8(s);
    // Broken UTF-8 is repaired and decoded again; if that fails too, the result is empty, as for
    // an empty string.
    if (!decoded) decoded = text::decode_utf8(text::make_valid(s));
    return decoded ? std::u32string(decoded->begin(), decoded->end()) : std::u32string();
}

// The word without the non-alphanumeric characters at its ends.
std::string core_of(std::string_view word) {
    const auto p = points(word);
    std::size_t b = 0, e = p.size();
    while (b < e && !text::is_letter_or_number(p[b])) ++b;
    while (e > b && !text::is_letter_or_number(p[e - 1])) --e;
    return text::encode_utf8(std::u32string_view(p).substr(b, e - b));
}

bool spoken_matches(std::string_view word, std::string_view spoken) {
    // Marks stuck to a word do not hide a command: "Запятая." has the core "запятая". A word of
    // marks alone has an empty core and matches no row.
    const auto core = core_of(word);
    return text::lower_ascii(core) == text::lower_ascii(spoken) || text::lower(core) == spoken;
}

bool row_matches(const Command& row, const std::vector<std::string>& words, std::size_t i) {
    const auto k = row.spoken.size();
    // Needs i <= words.size(); beyond it the unsigned difference would wrap and the loop would
    // read past the end.
    if (words.size() - i < k) return false;
    for (std::size_t j = 0; j < k; ++j)
        if (!spoken_matches(words[i + j], row.spoken[j])) return false;
    // "точка" before "зрения" is refused here, and as no other row fits, both words stay text. As
    // the last word it is a period.
    if (row.replacement == "." && i + k < words.size()) {
        const auto next = text::lower(core_of(words[i + k]));
        for (const auto phrase : kPointPhrases)
            if (next == phrase) return false;
    }
    return true;
}

char32_t last_point(const std::string& s) {
    const auto p = points(s);
    return p.empty() ? 0 : p.back();
}

// Needs a non-empty string. It cuts a whole code point, since "…" takes three bytes and losing one
// would break the UTF-8.
void drop_last_point(std::string& s) {
    auto p = points(s);
    p.pop_back();
    s = text::encode_utf8(p);
}

void strip_trailing_spaces(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

// Whether the next word needs a space before it. Looking at the last byte is enough: UTF-8 never
// uses these ASCII values inside a longer sequence.
bool ends_open(const std::string& s) { return !s.empty() && s.back() != '\n' && s.back() != ' '; }

void write_command(std::string& raw, const Command& row) {
    if (!row.attach) {
        if (ends_open(raw)) raw += ' ';
        raw += row.replacement;
        raw += ' ';
        return;
    }
    strip_trailing_spaces(raw);
    const bool line_break = row.replacement == "\n" || row.replacement == "\n\n";
    // A mark already there gives way to the spoken one: "да." and then "вопросительный знак" give
    // "да?", not "да.?". A line break replaces nothing, so the period before it stays.
    if (!raw.empty() && is_closing(last_point(raw)) && !line_break) drop_last_point(raw);
    raw += row.replacement;
    if (row.replacement.front() != '\n') raw += ' ';
}

std::string assemble(const std::vector<std::string>& words, bool commands) {
    std::string raw;
    std::size_t i = 0;
    while (i < words.size()) {
        const Command* matched = nullptr;
        if (commands) {
            for (const auto& row : command_table()) {
                if (row_matches(row, words, i)) {
                    matched = &row;
                    break;
                }
            }
        }
        if (matched) {
            write_command(raw, *matched);
            i += matched->spoken.size();
            continue;
        }
        const auto word = text::trim(text::make_valid(words[i]));
        ++i;
        if (word.empty()) continue;
        // front() needs at least one point, so the check for an empty word has to come first.
        const auto first = points(word).front();
        if (ends_open(raw) && !is_closing(first)) raw += ' ';
        raw += word;
    }
    return raw;
}

std::string space_marks(const std::u32string& raw) {
    std::string spaced;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char32_t c = raw[i];
        if (is_closing(c)) {
            strip_trailing_spaces(spaced);
            text::append_utf8(spaced, c);
            if (i + 1 < raw.size() && !text::is_unicode_space(raw[i + 1]) && !is_closing(raw[i + 1])) spaced += ' ';
        } else if (c == U' ') {
            // Runs of spaces shrink to one, and those at the start of the text or of a line
            // vanish.
            if (ends_open(spaced)) spaced += ' ';
        } else if (is_opening(c)) {
            if (ends_open(spaced)) spaced += ' ';
            text::append_utf8(spaced, c);
            while (i + 1 < raw.size() && raw[i + 1] == U' ') ++i;
        } else {
            text::append_utf8(spaced, c);
        }
    }
    return spaced;
}

bool is_letter(char32_t c) {
    if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    // U+00AA is the first letter beyond ASCII, so lower values need no lookup.
    return c >= 0xAA && text::is_alphabetic(c);
}

std::string capitalise(const std::u32string& spaced, bool sentence_start) {
    std::string out;
    bool cap = sentence_start;
    for (const char32_t c : spaced) {
        if (cap && is_letter(c)) {
            std::string one;
            text::append_utf8(one, c);
            out += text::upper_first(one);
            cap = false;
            continue;
        }
        text::append_utf8(out, c);
        // Spaces, quotes and opening brackets leave cap as it is, so "да. «мир" gives "«Мир". A
        // digit uses it up: in "да. 5 минут" the word "минут" stays lower case.
        if (c == U'.' || c == U'!' || c == U'?' || c == U'…' || c == U'\n')
            cap = true;
        else if (!(text::is_unicode_space(c) || c == U'"' || c == U'(' || c == U'«'))
            cap = false;
    }
    return out;
}

}  // namespace

std::string normalize_text(const std::vector<std::string>& words, bool commands, bool sentence_start) {
    const auto raw = assemble(words, commands);
    auto out = capitalise(points(space_marks(points(raw))), sentence_start);
    // A mark written last brings its own space: "да" and "точка" arrive here as "Да. ". Line
    // breaks at the end are kept.
    strip_trailing_spaces(out);
    return out;
}

}  // namespace normalize
