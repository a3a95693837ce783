#pragma once
// The installed effects for the pages: every plug-in in the folders with its
// classes or why it cannot be used, examined again only when its files change.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace vst_host {

// The answer of "vst_list": plugins, failed, dirs, user_dir.
nlohmann::json scan_catalogue(bool force);

// "VST3" for a ".vst3" path, else "VST2".
std::string plugin_format(const std::filesystem::path& path);
// The last component without its extension; "Плагин" when there is none.
std::string display_name(const std::filesystem::path& path);

// The one gate for a plug-in chosen elsewhere (page, project, defaults, job,
// live chain): a plug-in inside the folders whose class `cid` the catalogue
// lists. A path that no longer exists is found again only by its file name
// among the catalogued plug-ins. Else "Плагин не найден в папке плагинов — …".
lib::Result<std::filesystem::path> catalogued_plugin(const std::filesystem::path& path, const std::string& cid);

}  // namespace vst_host
