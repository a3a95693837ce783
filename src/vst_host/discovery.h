#pragma once
// The effect classes one plug-in offers: read from a bundle's module
// description when it has a usable one, else asked of a "scan" host child.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "vst_host/catalogue_file.h"

namespace vst_host {

lib::Result<std::vector<Class>> discover_classes(const std::filesystem::path& plugin);
std::optional<std::vector<Class>> parse_module_info(const std::filesystem::path& plugin);
// Drops the commas before a closing bracket that strict JSON refuses.
std::string strip_trailing_commas(std::string_view text);
std::optional<Class> class_from_module_info(const nlohmann::json& element, const std::string& factory_vendor);
lib::Result<std::vector<Class>> scan_via_host(const std::filesystem::path& plugin);
std::optional<Class> class_from_json(const nlohmann::json& element);
bool is_effect_class(std::string_view category, std::string_view sub);

}  // namespace vst_host
