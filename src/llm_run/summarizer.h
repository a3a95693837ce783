#pragma once
// Writes the summary of a rendered transcript: one streamed pass when the text
// fits the provider's budget, otherwise parts compressed one by one, merged in
// threes while they still do not fit, and one streamed pass over the parts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "llm/request.h"
#include "llm_run/ai_events.h"
#include "llm_run/summary_opts.h"

namespace llm_run {

inline constexpr const char* kTooSmallContext =
        "Текст не помещается даже мелкими кусками — у модели слишком маленький контекст. Возьмите модель побольше "
        "или конспект по части записи";

// A cancellation comes back as Other with llm::kCancelledText, a model too
// small even for the smallest parts as Other with kTooSmallContext.
lib::Result<std::string, llm::LlmError> summarize(const AiEventTarget& target, const llm::LlmEndpoint& endpoint,
                                                  const std::string& model, const std::vector<std::string>& lines,
                                                  const std::string& prompt, const SummaryOpts& options,
                                                  const llm::CancelFlag& cancel);

// The context window Ollama reports for the model among /api/ps "models"
// (names compared without their ":latest").
std::optional<std::uint64_t> ollama_context_length(const nlohmann::json& models, const std::string& model);

}  // namespace llm_run
