#pragma once
// The application log as "LEVEL text" entries, without their times.
#include <string>
#include <vector>

namespace testsupport {

std::vector<std::string> log_entries();
// Entries that begin with `prefix`.
std::vector<std::string> log_entries_starting(const std::string& prefix);
// Every entry, one a line, for a failure's message.
std::string log_text();

}  // namespace testsupport
