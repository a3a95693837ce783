/*
 * Utterances are grouped by size, each group is sent as lines numbered from 1, and the reply is
 * accepted only if the same numbers come back in order. Numbering restarts in every part, so a
 * reply can be checked against its own part alone. The caller maps the texts back through the
 * part's first index.
 */
#include "llm_run/edit_parts.h"

#include <algorithm>
#include <charconv>

#include "lib/text.h"

namespace llm_run {
namespace {

constexpr const char* kEditSystem =
        "Ты правишь расшифровку разговора. Тебе дают пронумерованные строки. Верни РОВНО столько же строк, с теми же "
        "номерами, в том же порядке. Строки не объединяй, не дроби и не выбрасывай. Ничего не добавляй от себя: ни "
        "заголовков, ни пояснений, ни пустых строк. Задача: ";

// std::from_chars takes no leading plus, so it is removed first. The whole string must be digits;
// trailing characters or a value beyond 64 bits give nothing.
std::optional<std::uint64_t> line_number(std::string_view digits) {
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

std::vector<EditPart> plan_edit_parts(const std::vector<transcript::Utterance>& utterances, bool is_ollama) {
    const std::size_t budget = is_ollama ? 2600 : 11000;
    std::vector<EditPart> parts;
    std::size_t sum = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < utterances.size(); ++i) {
        const std::size_t cost = utterances[i].text.size() + 8;
        // With a budget of 2600, costs of 1500 and 1200 make 2700, so the second utterance starts
        // a new part. The sum > 0 test lets a single oversized utterance form its own part instead
        // of producing an empty one.
        if (sum > 0 && sum + cost > budget) {
            parts.push_back({first, i});
            first = i;
            sum = 0;
        }
        sum += cost;
    }
    // Parts are half-open and adjoin, covering every utterance once; an empty transcript still
    // yields one empty part.
    parts.push_back({first, utterances.size()});
    return parts;
}

std::vector<llm::ChatMessage> edit_messages(const std::string& instruction,
                                            const std::vector<transcript::Utterance>& part) {
    std::string user;
    for (std::size_t i = 0; i < part.size(); ++i)
        user += (i ? "\n" : "") + std::to_string(i + 1) + ". " + text::trim(part[i].text);
    return {{"system", kEditSystem + instruction}, {"user", user}};
}

std::uint32_t edit_max_tokens(const std::string& user_text) {
    // Half the byte count within bounds: 600 bytes give 512, 3000 give 1500, 20000 give 8000.
    return static_cast<std::uint32_t>(std::clamp<std::size_t>(user_text.size() / 2, 512, 8000));
}

std::optional<std::vector<std::string>> read_numbered_reply(const std::string& reply, std::size_t count) {
    std::vector<std::string> texts;
    std::size_t from = 0;
    // The <= lets a last line without a newline be read; from then passes the size and ends the
    // loop.
    while (from <= reply.size()) {
        auto end = reply.find('\n', from);
        if (end == std::string::npos) end = reply.size();
        const std::string line = text::trim(std::string_view(reply).substr(from, end - from));
        from = end + 1;
        if (line.empty()) continue;
        // Accepts both "3. text" and "3) text". Lines with no number before the mark, such as a
        // heading, are skipped rather than rejected.
        const auto mark = line.find_first_of(".)");
        if (mark == std::string::npos) continue;
        const auto number = line_number(text::trim(std::string_view(line).substr(0, mark)));
        if (!number) continue;
        // A gap, repeat or swap rejects the whole reply, since later texts would land on the wrong
        // utterances.
        if (*number != texts.size() + 1) return std::nullopt;
        texts.push_back(text::trim(std::string_view(line).substr(mark + 1)));
    }
    if (texts.size() != count || std::any_of(texts.begin(), texts.end(), [](const auto& t) { return t.empty(); }))
        return std::nullopt;
    return texts;
}

std::size_t count_changed(const std::vector<transcript::Utterance>& stored, const std::vector<std::string>& edited) {
    std::size_t changed = 0;
    for (std::size_t i = 0; i < stored.size() && i < edited.size(); ++i)
        changed += text::trim(stored[i].text) != text::trim(edited[i]);
    return changed;
}

}  // namespace llm_run
