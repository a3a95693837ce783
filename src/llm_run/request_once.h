#pragma once
// One chat request without streaming, made on a short-lived thread of its own
// while the caller waits in 200 ms slices and watches the cancel flag.
#include <string>
#include <vector>

#include "lib/result.h"
#include "llm/request.h"

namespace llm_run {

struct OnceJob {
    llm::LlmEndpoint endpoint;
    std::string model;
    std::vector<llm::ChatMessage> messages;
    llm::ChatOptions options;
    llm::CancelFlag cancel;
};

// The exchange itself (the thread's body).
lib::Result<llm::ChatReply, llm::LlmError> complete(const OnceJob& job);

lib::Result<llm::ChatReply, llm::LlmError> request_in_thread(const llm::LlmEndpoint& endpoint, const std::string& model,
                                                             const std::vector<llm::ChatMessage>& messages,
                                                             const llm::ChatOptions& options,
                                                             const llm::CancelFlag& cancel);

}  // namespace llm_run
