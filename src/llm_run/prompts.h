#pragma once
// The prompt presets: 14 built-in ones merged with the user's changes and own
// presets from the setting "ai.prompts".
#include <string>

#include <nlohmann/json.hpp>

namespace llm_run {

// The merged list, hidden presets left out.
nlohmann::json load_prompts(const nlohmann::json& settings);
// {"id", "title", "icon", "color"} of every built-in the user hid.
nlohmann::json hidden_presets(const nlohmann::json& settings);
// "ai.default_prompt" when it names a listed preset, else the first one's id.
std::string default_prompt_id(const nlohmann::json& settings);
// The answer of saving the presets: the four lists of the given settings.
nlohmann::json prompt_lists(const nlohmann::json& settings);

}  // namespace llm_run
