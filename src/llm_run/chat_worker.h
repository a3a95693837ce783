#pragma once
// Answers one question about a saved transcript: wakes a local Ollama when it
// is the endpoint, fits the transcript and the last turns into the model's
// allowance, streams the answer to the pages, keeps the turn with the
// transcript and gives the request slot back.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/request.h"
#include "llm_run/request_slot.h"
#include "llm_run/summary_opts.h"
#include "transcript/utterance.h"

namespace llm_run {

struct ChatJob {
    std::string key;
    llm::LlmEndpoint endpoint;
    std::vector<transcript::Utterance> utterances;
    std::vector<std::string> names;
    SummaryOpts options;
    nlohmann::json conversation = nlohmann::json::array();  // as the command found it
    std::string request_text;
    std::string display_text;
    std::string model;
    RequestGuard guard;
    bool think = false;
};

// The messages sent for a job, and whether the transcript had to be cut.
struct ChatPlan {
    std::vector<llm::ChatMessage> messages;
    std::size_t transcript_bytes = 0;
    bool cut = false;
};
ChatPlan plan_chat(const ChatJob& job);

// Runs on the calling thread to the end; reports only through events and the log.
void run_chat(ChatJob job);

}  // namespace llm_run
