#pragma once
// A local Ollama that does not answer is started before the request, and the
// page hears of it.
#include "llm/request.h"
#include "llm/errors.h"
#include "llm/providers.h"
#include "llm_run/ai_events.h"

namespace llm_run {

// Nothing to do for a cloud service or a running server; else the launch's error.
lib::Result<void, llm::LlmError> wake_local_ollama(const AiEventTarget& target, const llm::LlmEndpoint& endpoint,
                                                   const llm::CancelFlag& cancel);

}  // namespace llm_run
