#pragma once
// The pill's and the call settings' remaining bodies: detection on and off,
// snooze, "Не писать", and which program a recording started from a page names.
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "calls/calls.h"
#include "lib/app.h"
#include "lib/result.h"

namespace calls {

// Stores `calls.enabled`; switching off stops a running recording and puts the pill away. Answers the status.
lib::Result<nlohmann::json> set_calls_enabled(Calls& calls, lib::App& app, bool enabled);

// "hour", "today" or "never" for the detected program (and the known programs of
// the same name); "неизвестный срок паузы" before anything is read.
lib::Status calls_snooze(Calls& calls, lib::App& app, const std::string& period, std::time_t now);

// "Не писать" for this call: the detected program is not offered again until its call ends.
void calls_dismiss(Calls& calls, lib::App& app);

// The name and program a recording started from the pill goes under: a
// non-blank `app_name` as sent, else the detected program, else "Созвон".
std::pair<std::string, std::string> recording_names(Calls& calls, const std::optional<std::string>& app_name);

}  // namespace calls
