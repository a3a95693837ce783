/*
 * Breaks over-long lines into pieces first, then packs the pieces greedily into chunks, so a chunk
 * may hold several lines or part of one. Sizes are bytes of UTF-8, not letters, which is why the
 * cutting code watches character boundaries. The notice is independent of the splitting: the
 * caller passes it the totals and the number of chunks.
 */
#include "llm_run/chunking.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "lib/text.h"

namespace llm_run {
namespace {

constexpr std::size_t kLeast = 400;
constexpr std::array<std::string_view, 4> kSentenceEnds = {". ", "! ", "? ", "; "};

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Unicode white space removed at the front only.
std::string_view trim_front(std::string_view s) {
    // The trimmed text begins with a non-space character, so its first match in s lies exactly
    // where the leading white space ends; trailing space is kept.
    const std::string trimmed_both = text::trim(s);
    if (trimmed_both.empty()) return {};
    return s.substr(s.find(trimmed_both));
}

// The returned offset lies after the separator, so the punctuation stays with the left piece; a
// non-empty window always yields more than 0.
std::size_t break_point(std::string_view window) {
    std::size_t best = 0;
    for (const auto sep : kSentenceEnds)
        if (const auto at = window.rfind(sep); at != std::string_view::npos) best = std::max(best, at + sep.size());
    if (best > 0) return best;
    if (const auto space = window.rfind(' '); space != std::string_view::npos) return space + 1;
    return window.size();
}

std::vector<std::string> pieces_of(std::string_view line, std::size_t limit) {
    if (line.size() <= limit) return {std::string(line)};
    std::vector<std::string> pieces;
    std::string_view rest = line;
    while (rest.size() > limit) {
        // A two-byte letter at bytes 399 and 400 with limit 400 moves the cut back to 399. Reading
        // rest[cut] is in range because rest is longer than limit.
        std::size_t cut = limit;
        while (cut > 0 && is_continuation(rest[cut])) --cut;
        const std::size_t at = break_point(rest.substr(0, cut));
        pieces.push_back(text::trim(rest.substr(0, at)));
        rest = trim_front(rest.substr(at));
    }
    if (!rest.empty()) pieces.emplace_back(rest);
    return pieces;
}

}  // namespace

std::vector<std::string> split_chunks(const std::vector<std::string>& lines, std::size_t limit) {
    const std::size_t most = std::max(limit, kLeast);
    std::vector<std::string> chunks;
    std::string current;
    for (const auto& line : lines) {
        for (const auto& piece : pieces_of(line, most)) {
            // The extra 1 is the joining newline: with a limit of 400, 250 bytes plus a 149-byte
            // piece still fit, while a 150-byte piece opens a new chunk.
            if (!current.empty() && current.size() + 1 + piece.size() > most)
                chunks.push_back(std::move(current)), current.clear();
            if (!current.empty()) current += '\n';
            current += piece;
        }
    }
    if (!text::trim(current).empty()) chunks.push_back(std::move(current));
    return chunks;
}

std::string long_notice(bool is_ollama, const std::string& model, std::size_t total, std::size_t budget,
                        std::size_t chunks) {
    // Rounds up and shows at least 1, so 1025 bytes read as 2 КБ.
    const std::string kb = std::to_string(std::max<std::size_t>(1, (total + 1023) / 1024));
    if (chunks < 2)
        return "Расшифровка — " + kb + " КБ текста. " + model +
               " прочитает её целиком за один заход и сразу напишет конспект.";
    std::string notice = "Расшифровка длинная — " + kb + " КБ текста, а " + model + " за один заход берёт до " +
                         std::to_string(budget / 1024) + " КБ. Поэтому читаю по частям: перескажу каждую из " +
                         std::to_string(chunks) + ", потом сведу пересказы в один конспект.";
    if (is_ollama)
        notice +=
                " Модель считает на этом компьютере: первая часть идёт дольше остальных — модель загружается в память.";
    return notice;
}

}  // namespace llm_run
