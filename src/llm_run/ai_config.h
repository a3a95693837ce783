#pragma once
// The whole AI settings state the pages draw from: provider, stored keys (their
// last characters only), the local Ollama and what it holds, presets, prompts.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace llm_run {

// "ai.ollama.base_url" as stored when it is not blank, else the default.
std::string ollama_base_url(const nlohmann::json& settings);
// Ollama's own API: the base without trailing "/" and "/v1", then `path`.
std::string ollama_native_url(const std::string& base, const std::string& path);
// Names equal as they are or without every trailing ":latest".
bool same_ollama_model(const std::string& a, const std::string& b);

// `value` as a whole count, the largest one for values beyond it.
std::uint64_t saturated_u64(double value);
// (size, size_vram) of the model among /api/ps "models".
std::optional<std::pair<std::uint64_t, std::uint64_t>> ollama_loaded(const nlohmann::json& models,
                                                                     const std::string& model);

nlohmann::json ai_config();

}  // namespace llm_run
