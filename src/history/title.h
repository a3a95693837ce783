#pragma once
// The title a user gives a history entry.
#include <cstddef>
#include <string>

namespace history {

inline constexpr std::size_t kTitleLimit = 200;

// Runs of white space become one space, none at the ends; at most kTitleLimit
// characters are kept.
std::string normalise_title(const std::string& title);

}  // namespace history
