#pragma once
// The money left on the user's account with a provider, as the service reports it.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace llm_run {

// A top-level string as it is, or a number in its shortest exact decimal form
// without exponent; nothing for any other value.
std::optional<std::string> balance_field(const nlohmann::json& answer, std::string_view member);

// {"ok", "amount"} and, with an amount, "spent" and "reserved".
lib::Result<nlohmann::json> ai_balance(const std::string& provider);

}  // namespace llm_run
