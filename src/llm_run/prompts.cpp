/*
 * Merges a fixed table of prompt presets with the entries stored in the settings, matching them by
 * id. An entry with a built-in id adjusts that preset field by field, and one with any other id
 * becomes a preset of its own if it has a body. The default id is chosen from the merged list, so
 * hiding a preset also affects the default. Nothing is cached: each public function works from the
 * settings passed to it, and malformed settings fall back to the built-ins.
 */
#include "llm_run/prompts.h"

#include <array>
#include <string_view>

#include "lib/text.h"

namespace llm_run {
namespace {

using Json = nlohmann::json;

// The views point at string literals, which live as long as the program. A preset built from
// temporary strings would leave them dangling.
struct Preset {
    std::string_view id, title, icon, color, kind, hint, body;
};

// Order matters: the merged list keeps it, and the first visible preset becomes the default when
// no valid one is chosen. Ids are the keys that stored entries are matched by, so renaming one
// turns a user's change to that preset into a separate custom preset or drops it if it has no
// body. The array size has to follow the number of rows, because unfilled places would become
// presets with empty fields.
constexpr std::array<Preset, 14> kPresets{{
        {"summary", "Краткое содержание", "i-sparkle", "#63c9f5", "summary", "",
         "Перескажи разговор кратко и по делу: о чём говорили, какие проблемы назвали, какие решения предложили и к "
         "чему пришли. Отдельно отметь, что осталось нерешённым. Не выдумывай того, чего в тексте нет, и не "
         "приписывай людям задачи: если никто ничего не поручал, раздела с исполнителями быть не должно."},
        {"actions", "Задачи и договорённости", "i-check", "#6ee7b7", "both", "",
         "Выпиши только те договорённости и задачи, которые прозвучали дословно. Исполнителя и срок указывай, лишь "
         "когда их назвали вслух, — иначе оставляй пустыми. Ничего не додумывай: не превращай размышление вслух или "
         "совет в поручение. Если задач нет — так и напиши."},
        {"key", "Ключевые моменты", "i-list", "#f5c261", "summary", "",
         "Выдели главные мысли разговора списком. Одна мысль — один пункт, без воды и без повторов."},
        {"questions", "Вопросы", "i-info", "#b98af0", "chat", "",
         "Выпиши вопросы, которые прозвучали в разговоре, и ответы на них. Вопросы без ответа отметь отдельно."},
        {"paragraphs", "Разбить на абзацы", "i-message", "#f472b6", "chat", "",
         "Разбей текст на смысловые абзацы и дай каждому короткий заголовок. Текст не переписывай."},
        {"numbers", "Цифры и факты", "i-gauge", "#f5a25d", "chat", "",
         "Выпиши все числа, даты, сроки, суммы и названия, которые прозвучали, и к чему каждое относится. Только то, "
         "что сказано вслух: не пересчитывай, не переводи в другие единицы и не восстанавливай пропущенное по смыслу. "
         "Если цифр не было — так и напиши."},
        {"disagree", "Где не сошлись", "i-users", "#ff8a75", "chat", "",
         "Найди места, где собеседники не согласились друг с другом или предложили разные решения. По каждому: в чём "
         "именно разошлись и чем это закончилось — договорились, отложили или оставили как есть. Разногласий не было "
         "— так и напиши, не выдумывай спор из вежливого уточнения."},
        {"unclear", "Что осталось непонятным", "i-search", "#a78bfa", "chat", "",
         "Выпиши вопросы, которые остались без ответа, и договорённости, звучащие расплывчато: без срока, без "
         "исполнителя или без понятного признака готовности. По каждому пункту — чего конкретно не хватает. Если всё "
         "названо чётко, так и напиши."},
        {"retell", "Простыми словами", "i-message", "#6ee09e", "chat", "",
         "Перескажи разговор простыми словами, без терминов и канцелярита, как объяснил бы человеку не в теме. Ничего "
         "не добавляй от себя и не объясняй то, чего в разговоре не было."},
        {"map", "Карта разговора", "i-queue", "#4dd0e1", "chat", "",
         "Собери структуру разговора вложенным списком: крупные темы, под ними подтемы, под ними конкретные факты и "
         "решения. Только то, что прозвучало; пустых веток ради стройности не добавляй."},
        {"tone", "Как шёл разговор", "i-profile", "#fb7185", "chat", "",
         "Опиши ход разговора: где было согласие, где напряжение, где интерес, кто вёл, а кто больше слушал. Опирайся "
         "только на сказанные слова, а не на догадки о людях. Где по тексту судить нельзя — так и пиши."},
        {"fix_repeats", "Убрать повторы", "i-copy", "#8fd3a8", "edit",
         "Самоперебивы и повторённые фразы. Смысл не меняется.",
         "Убери повторы: фразы, сказанные подряд дважды, самоперебивы и незаконченные начала, которые говорящий тут "
         "же переформулировал. Оставляй последнюю, полную версию фразы. Больше ничего не меняй: смысл, порядок и "
         "остальные слова оставь как есть."},
        {"fix_punct", "Поправить пунктуацию", "i-text", "#7fb2c9", "edit",
         "Знаки и заглавные буквы. Слова и порядок не меняются.",
         "Расставь знаки препинания и заглавные буквы, исправь очевидные ошибки распознавания. Слова и порядок не "
         "меняй, ничего не сокращай и не добавляй."},
        {"fix_filler", "Убрать слова-паразиты", "i-eraser", "#9aa8b4", "edit",
         "Ну, э-э, как бы. Смысл и порядок сохраняются.",
         "Убери слова-паразиты и запинки: «ну», «э-э», «как бы», «типа», повторы одного слова подряд. Больше ничего "
         "не меняй: смысл, порядок и остальные слова оставь как есть."},
}};

// Returns a copy, and an empty array when any level is missing or has the wrong type, so callers
// can loop without further checks.
Json overrides_of(const Json& settings) {
    if (settings.is_object() && settings.contains("ai") && settings["ai"].is_object() &&
        settings["ai"].contains("prompts") && settings["ai"]["prompts"].is_array())
        return settings["ai"]["prompts"];
    return Json::array();
}

bool is_builtin(const std::string& id) {
    for (const auto& p : kPresets)
        if (p.id == id) return true;
    return false;
}

// The presence test has to come first, since reading a missing key of a const Json through
// operator[] is undefined.
bool has_string(const Json& entry, const char* name) { return entry.contains(name) && entry[name].is_string(); }

// White space alone counts as not filled, so a blanked field falls back to a default or, for the
// body of a custom preset, drops the entry.
bool filled(const Json& entry, const char* name) {
    return has_string(entry, name) && !text::trim(entry[name].get<std::string>()).empty();
}

// The first entry with the id wins and later duplicates are ignored. The result points into
// overrides, so the caller must keep that array alive and unchanged while using it.
const Json* entry_for(const Json& overrides, std::string_view id) {
    for (const auto& entry : overrides)
        if (entry.is_object() && has_string(entry, "id") && entry["id"].get<std::string>() == id) return &entry;
    return nullptr;
}

// Each field falls back separately: an entry for "key" with a new title and a body of spaces
// yields the new title with the built-in body. A null entry gives the preset as it stands in the
// table.
Json builtin_prompt(const Preset& p, const Json* entry) {
    auto pick = [entry](const char* name, std::string_view fallback) {
        return entry && filled(*entry, name) ? (*entry)[name].get<std::string>() : std::string(fallback);
    };
    // Only a boolean true hides a preset; the string "true" or the number 1 leaves it visible.
    const bool hidden =
            entry && entry->contains("hidden") && (*entry)["hidden"].is_boolean() && (*entry)["hidden"].get<bool>();
    Json prompt = {{"id", p.id},
                   {"title", pick("title", p.title)},
                   {"icon", pick("icon", p.icon)},
                   {"color", pick("color", p.color)},
                   {"body", pick("body", p.body)},
                   {"kind", pick("kind", p.kind)}};
    // The hint is taken from the table even when the entry carries one.
    prompt["hint"] = p.hint;
    prompt["builtin"] = true;
    // Any matching entry marks the preset as edited, including one that changes no text.
    prompt["edited"] = entry != nullptr;
    prompt["hidden"] = hidden;
    return prompt;
}

// Expects an entry whose id is a string and whose body is filled; load_prompts checks both before
// calling. An empty title, icon or color is kept as given, because only a missing or non-string
// value gets the fallback, whereas a blank kind becomes "both".
Json custom_prompt(const Json& entry) {
    auto text_or = [&entry](const char* name, const char* fallback) {
        return has_string(entry, name) ? entry[name].get<std::string>() : std::string(fallback);
    };
    const bool hinted = has_string(entry, "hint") && !entry["hint"].get<std::string>().empty();
    return {{"id", entry["id"]},
            {"title", text_or("title", "Без названия")},
            {"icon", text_or("icon", "i-sparkle")},
            {"color", text_or("color", "#63c9f5")},
            {"body", entry["body"]},
            {"kind", filled(entry, "kind") ? entry["kind"].get<std::string>() : std::string("both")},
            {"hint", hinted ? entry["hint"].get<std::string>() : std::string()},
            {"builtin", false},
            {"edited", true},
            {"hidden", false}};
}

}  // namespace

// Built-ins come first in table order, then the user's own presets in stored order.
Json load_prompts(const Json& settings) {
    const Json overrides = overrides_of(settings);
    Json out = Json::array();
    // Hiding is decided on the finished prompt, so the flag is interpreted in one place for this
    // list.
    for (const auto& p : kPresets)
        if (Json prompt = builtin_prompt(p, entry_for(overrides, p.id)); !prompt["hidden"].get<bool>())
            out.push_back(std::move(prompt));
    for (const auto& entry : overrides) {
        // Entries with a built-in id were already merged above; without this test a changed preset
        // would appear twice, and a hidden one would come back as a custom preset.
        if (!entry.is_object() || entry.empty() || !has_string(entry, "id") ||
            is_builtin(entry["id"].get<std::string>()))
            continue;
        if (!filled(entry, "body")) continue;
        out.push_back(custom_prompt(entry));
    }
    return out;
}

Json hidden_presets(const Json& settings) {
    const Json overrides = overrides_of(settings);
    Json out = Json::array();
    for (const auto& p : kPresets) {
        const Json* entry = entry_for(overrides, p.id);
        // Comparing with true also accepts only a boolean, so a built-in is in exactly one of the
        // two lists: this one or the merged one. Title, icon and color come from the table, so a
        // user's renamed title is not shown here.
        if (entry && entry->contains("hidden") && (*entry)["hidden"] == true)
            out.push_back({{"id", p.id}, {"title", p.title}, {"icon", p.icon}, {"color", p.color}});
    }
    return out;
}

// The choice is searched for in the merged list, so an id that is hidden or no longer exists is
// not returned. With "actions" stored as the default but hidden, and "summary" visible, the result
// is "summary"; if both are hidden, it is "key".
std::string default_prompt_id(const Json& settings) {
    const Json prompts = load_prompts(settings);
    const Json* chosen = settings.is_object() && settings.contains("ai") && settings["ai"].is_object() &&
                                         settings["ai"].contains("default_prompt")
                                 ? &settings["ai"]["default_prompt"]
                                 : nullptr;
    if (chosen && chosen->is_string() && !chosen->get<std::string>().empty())
        for (const auto& p : prompts)
            if (p["id"] == *chosen) return chosen->get<std::string>();
    if (!prompts.empty() && prompts[0]["id"].is_string()) return prompts[0]["id"].get<std::string>();
    // Reached when every built-in is hidden and no custom preset is usable, so the returned id may
    // name a preset absent from the list.
    return "summary";
}

// The overrides go out as stored, including entries the merged list leaves out, such as custom
// ones without a body. All four values derive from the same settings object, so they agree with
// each other.
Json prompt_lists(const Json& settings) {
    return {{"prompts", load_prompts(settings)},
            {"prompt_overrides", overrides_of(settings)},
            {"hidden_prompts", hidden_presets(settings)},
            {"default_prompt", default_prompt_id(settings)}};
}

}  // namespace llm_run
