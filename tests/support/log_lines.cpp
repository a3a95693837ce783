/*
 * Reads the log file anew on each call and cuts the time off its lines; the filtering and joining
 * functions work on that result. A log that cannot be opened gives no entries.
 */
#include "support/log_lines.h"

#include <fstream>

#include "logs/log.h"

namespace testsupport {

std::vector<std::string> log_entries() {
    std::ifstream in(logs::log_path());
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        // "<date> <time>Z [LEVEL] text"
        const auto open = line.find(" [");
        const auto close = line.find("] ", open);
        // Lines without a bracketed level are dropped, so an entry keeps just its first line.
        if (open == std::string::npos || close == std::string::npos) continue;
        out.push_back(line.substr(open + 2, close - open - 2) + " " + line.substr(close + 2));
    }
    return out;
}

std::string log_text() {
    std::string text;
    for (const auto& entry : log_entries()) text += entry + "\n";
    return text;
}

std::vector<std::string> log_entries_starting(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& entry : log_entries())
        if (entry.rfind(prefix, 0) == 0) out.push_back(std::move(entry));
    return out;
}

}  // namespace testsupport
