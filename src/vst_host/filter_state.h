#pragma once
// Where a plug-in filter keeps its settings: beside the recording it belongs
// to, or beside the shared sample take for the default chains.
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace vst_host {

inline constexpr const char* kFilterNotFound = "Фильтр не найден — откройте правку заново.";
inline constexpr const char* kDefaultsKey = ":defaults";

// 1 to 16 characters of a–z and 0–9.
bool is_filter_id(std::string_view id);
// The state file of filter `id` in the chains of history key `key`.
lib::Result<std::filesystem::path> find_filter(const std::string& key, const std::string& id);

// Copies one filter's saved settings to another filter; nothing to copy when
// the source was never saved. The target is replaced whole or not at all.
lib::Status copy_filter_state(const std::string& from_key, const std::string& from_id, const std::string& to_key,
                              const std::string& to_id);

}  // namespace vst_host
