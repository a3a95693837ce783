#pragma once
// One chat request with streaming: Ollama's NDJSON or an OpenAI-compatible
// SSE stream, every piece forwarded to the pages as it arrives, the answer
// returned whole at the end.
#include <string>
#include <vector>

#include "lib/result.h"
#include "llm/request.h"
#include "llm_run/ai_events.h"

namespace llm_run {

// The longest wait of one step: 600 s for Ollama, else 120 s plus 60 s per
// whole 122,880 bytes of message content, at most 600 s.
long stream_step_seconds(const llm::LlmEndpoint& endpoint, const std::vector<llm::ChatMessage>& messages);

lib::Result<llm::ChatReply, llm::LlmError> stream_chat(const AiEventTarget& target, const llm::LlmEndpoint& endpoint,
                                                       const std::string& model,
                                                       const std::vector<llm::ChatMessage>& messages,
                                                       const llm::ChatOptions& options, const llm::CancelFlag& cancel);

}  // namespace llm_run
