#pragma once
// The API keys of the language-model services, sealed in the settings under
// "ai.keys.{provider}_enc" together with the origin (scheme, host, port) of
// the address the key was saved for. A key is handed out only for that very
// origin, so a changed address never receives it.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace llm {

inline constexpr const char* kUnknownProvider = "Неизвестный провайдер";
inline constexpr const char* kBadAddress = "Адрес сервера записан с ошибкой";

// The key stored for the provider when it was saved for the origin of
// `base_url`; nothing otherwise. A key that no longer opens is logged.
std::optional<std::string> load_key(const nlohmann::json& settings, std::string_view provider,
                                    const std::string& base_url);

// Seals the trimmed key for the provider's current address (its setting, else
// its default) and saves it; a blank key removes it.
lib::Status store_key(std::string_view provider, std::string_view key);

}  // namespace llm
