#pragma once
// The bodies behind the call section of the settings and the pill's status:
// each settings edit holds the settings lock from its read to its save, and
// the status is built after it was released.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "calls/calls.h"
#include "lib/result.h"

namespace calls {

// The status object from freshly loaded settings and the current state.
nlohmann::json status(Calls& calls);

// "неизвестное правило: …" before the names are looked at; list errors;
// settings read or save errors. Answers the status.
lib::Result<nlohmann::json> set_call_rule(Calls& calls, const std::vector<std::string>& exes, const std::string& rule);
lib::Result<nlohmann::json> remove_call_app(Calls& calls, const std::vector<std::string>& exes);

// The normal form of the program file a dialog chose; "не разобрал имя программы".
lib::Result<std::string> call_app_id_for_path(const std::string& path);

}  // namespace calls
