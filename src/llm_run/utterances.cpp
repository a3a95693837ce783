/*
 * Hands the stored JSON to the transcript reader and passes its result on.
 */
#include "llm_run/utterances.h"

#include "transcript/utterance.h"

namespace llm_run {

lib::Result<std::vector<history::Utterance>> parse_utterances(const nlohmann::json& value) {
    return transcript::read_utterances(value);
}

}  // namespace llm_run
