#pragma once
// The recognition models the pages offer: a fixed table, the user's own ids
// and the current choice, with vendor, download size, presence and activity.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace bench {

struct ModelRow {
    std::string repo;
    std::string label;
    std::string vendor;  // "sber", "nvidia", "openai" or ""
    std::uint32_t size_mb = 0;
    bool downloaded = false;
    bool active = false;
};

// Built from the given configuration, current model id and presence test.
std::vector<ModelRow> model_catalogue(const nlohmann::json& config, const std::string& current_model,
                                      const std::function<bool(const std::string& model_id)>& is_installed);

// The same from the saved configuration and the models on disk.
std::vector<ModelRow> model_catalogue();

// The form the pages get: [{"repo", "label", "downloaded", "active", "size_mb", "vendor"}, ...].
nlohmann::ordered_json catalogue_json(const std::vector<ModelRow>& rows);

}  // namespace bench
