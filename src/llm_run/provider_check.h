#pragma once
// Looking at a provider without real work: how far its connection works, and
// the models it offers.
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"

namespace llm_run {

// One sentence on success; the first failing step's sentence otherwise.
lib::Result<std::string> ai_test(const std::string& provider, const std::optional<std::string>& base_url);
lib::Result<std::vector<std::string>> ai_list_models(const std::string& provider,
                                                     const std::optional<std::string>& base_url);

}  // namespace llm_run
