#pragma once
// The feature-extraction models shipped in "resources" beside the executable.
#include <filesystem>
#include <optional>
#include <string_view>

namespace asr {

// The first existing file among, at each folder from `start` up to the root:
// resources/<name>, <name>, Resources/resources/<name>, Resources/<name>.
std::optional<std::filesystem::path> find_resource_from(const std::filesystem::path& start, std::string_view name);

// find_resource_from the executable's folder.
std::optional<std::filesystem::path> resources_dir(std::string_view name);

}  // namespace asr
