#pragma once
// A transcript as the lines a language model reads: "[mm:ss] Name: text".
#include <optional>
#include <string>
#include <vector>

#include "transcript/utterance.h"

namespace llm_run {

// One line, or nothing for an utterance whose text is blank.
std::optional<std::string> transcript_line(const transcript::Utterance& utterance,
                                           const std::vector<std::string>& names, bool timestamps, bool speakers);

std::vector<std::string> transcript_text(const std::vector<transcript::Utterance>& utterances,
                                         const std::vector<std::string>& names, bool timestamps, bool speakers);

}  // namespace llm_run
