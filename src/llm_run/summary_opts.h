#pragma once
// The switches that shape a model's answer, as the AI commands receive them.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace llm_run {

struct SummaryOpts {
    bool timestamps = false;
    bool speakers = false;
    bool sections = false;
    bool bullets = false;
    bool actions = false;
    bool key_only = false;
    std::string lang;
};

// The argument `options`: an object by names or an array by position; null or
// absent gives nothing. The error is the reader's reason.
lib::Result<std::optional<SummaryOpts>> parse_summary_opts(const nlohmann::json& arguments);

}  // namespace llm_run
