#pragma once
// The whole history as a plain list, for the pages and for the look-ups by key
// of the recording engine and crash recovery.
#include <cstddef>
#include <vector>

#include <nlohmann/json.hpp>

namespace history {

inline constexpr std::size_t kListLimit = 400;

// Every entry file's parsed content, newest "created_at" first (entries
// without a valid time last), at most 400. Takes the lock; never fails.
std::vector<nlohmann::json> list_entries();

}  // namespace history
