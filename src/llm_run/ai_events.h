#pragma once
// What the pages hear of a language-model request: "ai:progress", each
// streamed piece as "ai:delta", and exactly one "ai:done".
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "llm/errors.h"

namespace llm_run {

struct AiEventTarget {
    std::string key;
    std::uint64_t gen = 0;
};

void emit_progress(const AiEventTarget& target, const std::string& phase, double pct, const std::string& note,
                   const std::string& step, const std::string& detail);
void emit_delta(const AiEventTarget& target, const std::string& kind, const std::string& piece, bool reasoning);
// Sends the request's "ai:done" (the whole payload), its last event.
void emit_finished(const nlohmann::json& done);
// The failure form of "ai:done".
void emit_done(const AiEventTarget& target, const std::string& kind, const std::string& error, const std::string& code);
// A cancellation gives "Отменено" with the code "cancelled"; any other error
// is logged (masked) and sent with its code.
void emit_failed(const AiEventTarget& target, const std::string& kind, const llm::LlmError& error);

}  // namespace llm_run
