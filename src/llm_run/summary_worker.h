#pragma once
// Writes the summary of one saved transcript on a thread of its own, keeps it
// with the transcript, tells the pages and gives the request slot back.
#include <string>
#include <vector>

#include "llm/request.h"
#include "llm_run/request_slot.h"
#include "llm_run/summary_opts.h"
#include "transcript/utterance.h"

namespace llm_run {

struct SummaryJob {
    std::string key;
    llm::LlmEndpoint endpoint;
    std::string model;
    std::vector<transcript::Utterance> utterances;
    std::vector<std::string> names;
    SummaryOpts options;
    std::string prompt;
    std::string prompt_id;  // "own" for a text the user typed
    RequestGuard guard;
};

// Characters of the trimmed utterance texts, summed.
std::size_t source_chars(const std::vector<transcript::Utterance>& utterances);

void run_summary(SummaryJob job);

}  // namespace llm_run
