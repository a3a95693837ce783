#pragma once
// A transcript rewritten by a model part by part; the result goes to the pages
// in one event and nothing is written to disk.
#include <string>
#include <vector>

#include "llm/request.h"
#include "llm_run/request_slot.h"
#include "transcript/utterance.h"

namespace llm_run {

struct EditJob {
    std::string key;
    llm::LlmEndpoint endpoint;
    std::vector<transcript::Utterance> utterances;  // sorted by start
    std::string instruction;
    std::string model;
    RequestGuard guard;
};

// Gives the request slot back on every way out.
void run_edit(EditJob job);

}  // namespace llm_run
