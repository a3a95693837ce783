#pragma once
// Which model, language and device the live engine uses, read afresh from the
// settings on every call.
#include <string>

#include <nlohmann/json.hpp>

namespace live_asr {

struct AsrChoice {
    std::string model;
    std::string language;
    bool use_gpu = true;

    // May set the process-wide DirectML adapter from the model's calibration
    // record.
    static AsrChoice from_config();
    // The same over given settings and model id.
    static AsrChoice from_settings(const nlohmann::json& settings, const std::string& model);
};

}  // namespace live_asr
