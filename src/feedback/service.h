#pragma once
// The maker's service: bug reports and votes on planned features. Its address
// is the setting "service.base_url"; without one nothing is sent and the
// callers get kNoServiceText.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace feedback {

inline constexpr const char* kNoServiceText = "адрес сервиса Velmora не настроен";

// This installation's id (setting "device_id"), made on first use.
lib::Result<std::string> device_id();

// One JSON exchange with the service: `path` below its address. A 2xx answer
// gives its body parsed (null when empty); anything else one sentence.
lib::Result<nlohmann::json> service_call(const std::string& method, const std::string& path,
                                         const std::optional<nlohmann::json>& body);

// Votes: counts per plan key, this installation's keys, and casting or taking back one.
lib::Result<nlohmann::json> fetch_plan_votes();
lib::Result<nlohmann::json> fetch_my_plan_votes();
lib::Status set_plan_vote(const std::string& plan_key, bool voted);

// The plan keys the service knows.
bool is_plan_key(const std::string& key);

}  // namespace feedback
