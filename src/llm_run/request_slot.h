#pragma once
// At most one language-model request over a transcript runs in the whole
// process: the slot admits it, remembers it for the pages and carries its
// cancel flag.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "llm/request.h"

namespace llm_run {

struct ActiveAiRequest {
    std::string key;
    std::string kind;  // "chat", "summary" or "edit"
    std::string phase = "start";
    std::string note;
    llm::CancelFlag cancel;
    std::uint64_t gen = 0;
    double pct = 0;
};

struct RequestGuard {
    llm::CancelFlag cancel;
    std::uint64_t gen = 0;
};

inline constexpr const char* kSlotBusy = "Уже идёт другой запрос к нейронке";
inline constexpr const char* kSlotStopping = "Прошлый запрос ещё останавливается — попробуйте через секунду";

// Takes the slot, waiting up to 2.5 s for a request that is being stopped.
lib::Result<RequestGuard> begin_request(const std::string& key, const std::string& kind, std::uint64_t gen);
// Empties the record while the slot stays taken, just before the request's
// last event: a request sent on hearing that event then waits the moment
// until the slot is given back instead of being refused as a second one.
void finish_request();
// Gives the slot back.
void end_request();

// The running request's latest progress; nothing without one.
void update_progress(const std::string& phase, double pct, const std::string& note);
// The running request's kind, "summary" without one.
std::string running_kind();
// {"running": false, "gen": 0} or the running request.
nlohmann::json status();
// Asks whatever runs to stop.
void cancel_running();

}  // namespace llm_run
