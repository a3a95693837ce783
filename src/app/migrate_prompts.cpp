#include "app/migrate_prompts.h"

#include <mutex>
#include <string>

#include "config/config.h"
#include "lib/text.h"
#include "logs/log.h"

namespace app {
namespace {

using nlohmann::json;

// Only a non-negative whole number above 1 marks the migration as done; 1 or
// a value with a fraction part lets it run again.
bool already_migrated(const json& ai) {
    if (!ai.is_object()) return false;
    const auto it = ai.find("prompts_migrated");
    if (it == ai.end()) return false;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>() > 1;
    if (it->is_number_integer()) return it->get<std::int64_t>() > 1;
    return false;
}

std::optional<std::string> old_custom_prompt(const json& settings) {
    const auto* custom = config::find(settings, "ai.summary.custom");
    if (!custom || !custom->is_string()) return std::nullopt;
    std::string trimmed = text::trim(custom->get<std::string>());
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

bool id_taken(const json& list, const std::string& id) {
    for (const auto& p : list) {
        if (!p.is_object()) continue;
        const auto it = p.find("id");
        if (it != p.end() && it->is_string() && it->get<std::string>() == id) return true;
    }
    return false;
}

std::string free_custom_id(const json& list) {
    std::string id = "custom";
    for (int n = 2; id_taken(list, id); ++n) id = "custom" + std::to_string(n);
    return id;
}

void migrate(config::Config& settings) {
    const auto old_prompt = old_custom_prompt(settings);
    const auto* prompts = config::find(settings, "ai.prompts");
    json list = prompts && prompts->is_array() ? *prompts : json::array();

    if (old_prompt) {
        const std::string id = free_custom_id(list);
        list.push_back(json{{"id", id},
                            {"title", "Свой промпт"},
                            {"body", *old_prompt},
                            {"icon", "i-pencil"},
                            {"color", "#63c9f5"},
                            {"kind", "summary"}});
        config::set_path(settings, "ai.default_prompt", id);
        config::set_path(settings, "ai.summary.custom_backup", *old_prompt);
        logs::info("промпты: свой промпт конспекта переехал в список");
    }
    for (auto& p : list) {
        if (p.is_object() && !p.contains("kind")) p["kind"] = "both";
    }
    config::set_path(settings, "ai.prompts", std::move(list));

    auto& ai = settings["ai"];
    if (const auto summary = ai.find("summary"); summary != ai.end() && summary->is_object()) {
        summary->erase("custom");
    }
    config::set_path(settings, "ai.prompts_migrated", 2);
}

}  // namespace

void migrate_prompts() {
    std::lock_guard lock(config::settings_lock());
    auto settings = config::read_or_quarantine(config::config_path());
    if (!settings) return;
    const auto* ai = config::find(*settings, "ai");
    if (!ai || !already_migrated(*ai)) migrate(*settings);
    // Saved on every start, changed or not; a failed save is retried next start.
    (void)config::save(*settings);
}

}  // namespace app
