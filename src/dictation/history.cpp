/*
 * Turns a finished dictation into a history record, stores it and tells the pages how that went.
 * add_history filters out unwanted text, takes the time and has history_entry build the record,
 * which depends only on its arguments. The same entry is then used for the store and for the
 * event, so pages receive what was submitted for storing.
 */
#include "dictation/history.h"

#include <chrono>
#include <cmath>

#include "config/config.h"
#include "events/events.h"
#include "history/entries.h"
#include "lib/text.h"
#include "logs/log.h"

namespace dictation {
namespace {

// Counts the steps from space to non-space, so runs of spaces add nothing and punctuation does not
// split: "one,  two-three" is 2 words.
std::int64_t word_count(const std::string& text) {
    const auto points = text::decode_utf8(text::make_valid(text));
    std::int64_t words = 0;
    bool inside = false;
    for (const char32_t c : points.value_or(std::vector<char32_t>{})) {
        const bool space = text::is_unicode_space(c);
        if (!space && !inside) ++words;
        inside = !space;
    }
    return words;
}

std::int64_t words_per_minute(std::int64_t words, float duration) {
    // Written as a negation so that a NaN duration also gives 0; one second or less gives 0 too,
    // which avoids absurd rates. Past this, 30 words in 12 seconds give 150.
    if (!(duration > 1.0f)) return 0;
    const float wpm = std::round(static_cast<float>(words) * 60.0f / duration);
    return wpm < 0.0f ? 0 : static_cast<std::int64_t>(wpm);
}

void emit_quietly(std::string_view name, const nlohmann::json& payload) {
    try {
        events::emit(name, payload);
    } catch (...) {
        // A page that cannot be told changes nothing about the stored entry.
    }
}

}  // namespace

nlohmann::ordered_json history_entry(const std::string& text, const std::optional<TargetWindow>& target,
                                     float duration_sec, bool inserted, std::int64_t now_ms) {
    const auto words = word_count(text);
    // A clock set before 1970 counts as 0, so key and time never go negative. The key keeps
    // milliseconds while created_at drops them: 5999 gives "dict:5999" and 5.
    const auto ms = std::max<std::int64_t>(now_ms, 0);
    nlohmann::ordered_json entry;
    entry["kind"] = "dictation";
    entry["key"] = "dict:" + std::to_string(ms);
    entry["file"] = "";
    entry["created_at"] = ms / 1000;
    entry["text"] = text;
    entry["target_app"] = target ? inject::app_display_name(target->exe_path) : "";
    entry["target_exe"] = target ? inject::exe_file_lower(target->exe_path) : "";
    // JSON has no NaN or infinity, so such a duration is stored as an explicit null.
    entry["duration_sec"] = std::isfinite(duration_sec) ? nlohmann::ordered_json(static_cast<double>(duration_sec))
                                                        : nlohmann::ordered_json(nullptr);
    entry["words"] = words;
    entry["wpm"] = words_per_minute(words, duration_sec);
    entry["inserted"] = inserted;
    return entry;
}

void add_history(const std::string& text, const std::optional<TargetWindow>& target, float duration_sec,
                 bool inserted) {
    if (text::trim(text::make_valid(text)).empty()) return;
    // The switch is read as a number, with 1.0 passed as the default; values below 0.5 mean off.
    if (config::get_f64(config::load(), "dictation.keep_history", 1.0) < 0.5) return;
    const auto now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
    const auto entry = history_entry(text, target, duration_sec, inserted, now);
    const auto stored = history::upsert_entry(nlohmann::json::parse(entry.dump()));
    if (!stored) {
        logs::error("надиктовка не попала в историю: " + stored.error());
        emit_quietly("history:error", {{"message", "Надиктовка не сохранилась в истории: " + stored.error()}});
        return;
    }
    emit_quietly("history:added", nlohmann::json::parse(entry.dump()));
}

}  // namespace dictation
