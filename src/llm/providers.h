#pragma once
// The language-model services the program speaks to, and the connection to one
// of them resolved from the settings: its base address and, when one is stored
// for that very address, its key.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace llm {

struct Provider {
    std::string_view id;
    std::string_view label;
    std::string_view fixed_base_url;  // hosted services; the user cannot change it
    std::string_view local_default_url;
    bool needs_key;
    bool local;
};

struct LlmEndpoint {
    std::string provider;
    std::string base_url;  // no trailing "/"; for Ollama it ends in "/v1"
    std::optional<std::string> key;
    bool is_ollama = false;
};

inline constexpr const char* kNoAddress = "Не задан адрес сервера";
inline constexpr const char* kBadScheme = "Адрес должен начинаться с http:// или https://";
inline constexpr const char* kNoKey = "Не задан API-ключ";
inline constexpr const char* kOllamaDefaultUrl = "http://127.0.0.1:11434";

// Every row, in the order the settings list them.
std::span<const Provider> all_providers();
// The row of the id; any unknown id gives the first row.
const Provider& provider_by_id(std::string_view id);
bool is_known_provider(std::string_view id);

// The base address a provider uses: the override, else its setting, else its
// default (a hosted service always uses its own). The error is kNoAddress or
// kBadScheme. Ollama's address ends in "/v1".
lib::Result<std::string> provider_base_url(const nlohmann::json& settings, const Provider& row,
                                           const std::optional<std::string>& override_url);

lib::Result<LlmEndpoint> resolve_endpoint(const nlohmann::json& settings, std::string_view provider_id,
                                          const std::optional<std::string>& override_url);

// The string at a dotted key, untrimmed; nothing for any other value.
std::optional<std::string> config_string(const nlohmann::json& settings, std::string_view dotted);
// Unicode white space trimmed, then every final "/".
std::string trim_trailing_slashes(std::string_view url);
// Every trailing "/v1" removed.
std::string strip_v1(std::string url);
// localhost, 127.x.y.z or [::1], by the host of the address.
bool is_local_url(std::string_view url);
// Host and port of the address for messages, without user information; "?"
// without "://".
std::string url_host(std::string_view url);

// Tests point the hosted services at loopback servers.
void set_hosted_base_urls_for_tests(std::string polza, std::string proxyapi);

}  // namespace llm
