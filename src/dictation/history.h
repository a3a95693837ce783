#pragma once
// Finished dictations in the transcript history.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "dictation/target.h"

namespace dictation {

// The history entry; `now_ms` is the wall clock in milliseconds since 1970.
nlohmann::ordered_json history_entry(const std::string& text, const std::optional<TargetWindow>& target,
                                     float duration_sec, bool inserted, std::int64_t now_ms);

// Stores a dictation (unless it is blank or "dictation.keep_history" is off)
// and tells the pages: "history:added" or "history:error".
void add_history(const std::string& text, const std::optional<TargetWindow>& target, float duration_sec, bool inserted);

}  // namespace dictation
