#pragma once
// The text side of a transcript edit: the utterances in parts that fit one
// request, the numbered lines sent for a part, and the reply read back line
// for line, all or nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "llm/request.h"
#include "transcript/utterance.h"

namespace llm_run {

struct EditPart {
    std::size_t first = 0;
    std::size_t end = 0;  // one past the last utterance
};

std::vector<EditPart> plan_edit_parts(const std::vector<transcript::Utterance>& utterances, bool is_ollama);
std::vector<llm::ChatMessage> edit_messages(const std::string& instruction,
                                            const std::vector<transcript::Utterance>& part);
std::uint32_t edit_max_tokens(const std::string& user_text);
// Exactly `count` non-empty texts numbered 1 … count, or nothing.
std::optional<std::vector<std::string>> read_numbered_reply(const std::string& reply, std::size_t count);
// Utterances whose trimmed text differs from the stored one.
std::size_t count_changed(const std::vector<transcript::Utterance>& stored, const std::vector<std::string>& edited);

}  // namespace llm_run
