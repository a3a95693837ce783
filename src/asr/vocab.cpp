/*
 * Reads a token table from text into a map from id to token text and settles which id is the
 * blank. load_vocab reads the file and insists on valid UTF-8, then parse_vocab goes line by line,
 * using parse_id for the number and replace_word_start for the text. A bad id fails the whole
 * table with its line number, while a line without a space is skipped.
 */
#include "asr/vocab.h"

#include <limits>
#include <optional>

#include "lib/text.h"
#include "storage/fsutil.h"
#include "storage/write_failure.h"

namespace asr {
namespace {

constexpr std::string_view kWordStart = "\xE2\x96\x81";  // U+2581

// A decimal 64-bit id: one optional sign, then digits only.
lib::Result<std::int64_t> parse_id(std::string_view s) {
    const std::string quoted = "«" + std::string(s) + "»";
    if (s.empty()) return lib::fail("номер токена пуст");
    bool negative = false;
    std::size_t i = 0;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    if (i == s.size()) return lib::fail("номер токена " + quoted + " без цифр");
    // Accumulate as a negative number so that the minimum value fits.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') return lib::fail("недопустимая цифра в номере токена " + quoted);
        const int digit = c - '0';
        // Checks before multiplying, so value * 10 - digit cannot overflow. With value at
        // -922337203685477580, digit 8 passes and reaches the minimum exactly, while 9 is refused.
        if (value < (kMin + digit) / 10) return lib::fail("номер токена " + quoted + " вне допустимого диапазона");
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is
        // out of range.
        if (value == kMin) return lib::fail("номер токена " + quoted + " вне допустимого диапазона");
        value = -value;
    }
    return value;
}

std::string replace_word_start(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Comparing at byte positions is enough: E2 is a lead byte, so in valid UTF-8 the marker
        // cannot match inside another character. Three bytes become one space.
        if (text.substr(i, kWordStart.size()) == kWordStart) {
            out += ' ';
            i += kWordStart.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace

lib::Result<Vocab> parse_vocab(std::string_view content) {
    Vocab vocab;
    std::size_t line_no = 0;
    for (std::size_t pos = 0; pos < content.size();) {
        std::size_t end = content.find('\n', pos);
        if (end == std::string_view::npos) end = content.size();
        std::string_view line = content.substr(pos, end - pos);
        // When the last line has no newline, pos ends up beyond the content and the loop stops.
        pos = end + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The last space separates the id, so a token may hold spaces itself: "a b 7" gives the
        // text "a b" under id 7.
        const std::size_t space = line.rfind(' ');
        if (space == std::string_view::npos) continue;
        auto id = parse_id(line.substr(space + 1));
        if (!id) return lib::fail("словарь токенов, строка " + std::to_string(line_no) + ": " + id.error());
        vocab.tokens[*id] = replace_word_start(line.substr(0, space));
    }
    // Counts distinct ids, not lines. Three ids without "<blk>" give blank 2, and an empty table
    // gives -1.
    vocab.entries = static_cast<std::int64_t>(vocab.tokens.size());
    // Several "<blk>" entries: the lowest id, so the choice does not depend on hashing.
    std::optional<std::int64_t> blank;
    for (const auto& [id, text] : vocab.tokens)
        if (text == "<blk>" && (!blank || id < *blank)) blank = id;
    vocab.blank_id = blank ? *blank : vocab.entries - 1;
    return vocab;
}

lib::Result<Vocab> load_vocab(const std::filesystem::path& path) {
    auto bytes = fsutil::read_work_file(path, fsutil::kWorkFileLimit, fsutil::Links::Follow);
    if (!bytes) return lib::fail("не удалось прочитать " + path.string() + ": " + storage::read_reason(bytes.error()));
    if (!text::is_valid_utf8(*bytes))
        return lib::fail(path.string() + " не в UTF-8 (байт " + std::to_string(text::first_invalid_utf8(*bytes)) + ")");
    return parse_vocab(*bytes);
}

}  // namespace asr
