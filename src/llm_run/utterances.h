#pragma once
// Transcript lines read back from their stored JSON form.
#include <vector>

#include <nlohmann/json.hpp>

#include "history/entries.h"
#include "lib/result.h"

namespace llm_run {

// An array of {"start", "end", "text", "speaker"} objects; "speaker" may be
// null or missing. Any other shape is an error.
lib::Result<std::vector<history::Utterance>> parse_utterances(const nlohmann::json& value);

}  // namespace llm_run
