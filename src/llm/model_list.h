#pragma once
// The chat models a language-model server offers, sorted and without repeats.
#include <string>
#include <vector>

#include "lib/result.h"
#include "llm/errors.h"
#include "llm/providers.h"

namespace llm {

lib::Result<std::vector<std::string>, LlmError> list_models(const LlmEndpoint& endpoint);

}  // namespace llm
