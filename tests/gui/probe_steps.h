#pragma once
// The steps a window probe printed, one JSON line {"step", "result"} each,
// by step name (a later line of the same step wins).
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace guitest {

inline std::map<std::string, nlohmann::json> probe_steps(const std::string& out) {
    std::map<std::string, nlohmann::json> steps;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto step = nlohmann::json::parse(line, nullptr, false);
        if (step.is_object()) steps[step["step"]] = step["result"];
    }
    return steps;
}

}  // namespace guitest
