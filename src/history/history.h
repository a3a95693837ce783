#pragma once
#include <vector>

#include <nlohmann/json.hpp>

namespace history {

// The history entries, newest first, at most 400.
std::vector<nlohmann::json> list_entries();

}  // namespace history
