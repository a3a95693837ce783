#pragma once
// What the language-model features keep with a transcript: the member "ai" of
// its history entry (the conversation, the last summary, who made them).
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace llm_run {

inline constexpr const char* kRecordNotFound = "запись не найдена";

// Changes "ai" of the entry whose key names the same path, read and written
// under the history lock ("ai" is made an object first).
lib::Status ai_store_modify(const std::string& key, const std::function<void(nlohmann::json& ai)>& change);

// Members of the patch replace those of "ai"; a null member removes its own.
lib::Status ai_store_update(const std::string& key, const nlohmann::json& patch);

// Keeps at most 40 turns, then drops the oldest while 3 or more turns hold
// more than 40,000 bytes of text.
void trim_conversation(nlohmann::json& chat);

}  // namespace llm_run
