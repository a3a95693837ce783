#pragma once
// The call status the pages read, and the snooze arithmetic of the pill's menu.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "calls/calls.h"
#include "config/config.h"
#include "lib/result.h"

namespace calls {

// Recording time without the paused time up to `now` (an open pause counts
// until now); never below zero.
std::chrono::steady_clock::duration active_elapsed(const std::vector<PauseInterval>& pauses, Instant started,
                                                   Instant now);

struct StatusClock {
    Instant now;
    std::int64_t unix_now = 0;
};

// The status object of the call pill and the call settings: the recording,
// the detected call, the last saved recording (for a minute), the countdown
// the screen recorder reports, and the call settings of `settings`.
nlohmann::json status_json(Calls& calls, const config::Config& settings, const nlohmann::json& countdown,
                           const StatusClock& clock);

// The end of a snooze in Unix seconds: "hour" → now + 3600, "today" → the next
// local midnight (the earlier one when it happens twice); anything else, or a
// midnight that does not exist here, is "неизвестный срок паузы".
lib::Result<std::int64_t> snooze_end(std::string_view period, std::time_t now);

// The detected program and every known call program of the same display
// name, normalised, each once.
std::vector<std::string> snooze_names(const std::pair<std::string, std::string>& detected);

// Drops expired or non-integer snoozes, then snoozes `names` until `until`.
void store_snooze(config::Config& settings, const std::vector<std::string>& names, std::int64_t until,
                  std::int64_t now);

}  // namespace calls
