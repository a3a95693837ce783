#pragma once
// A data folder moved while its call recorded (or was killed): the history
// entry names the old place, and the tracks lie in this folder's own calls
// folder under the same names.
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

namespace calls {

// When `file`, the recording of an interrupted entry, lay in a calls folder
// that holds nothing of it any more (no recording, no work track, and no live
// holder of its lock), and `own_folder` holds the recording or a work track
// of the same name: the entry with every path into the old folder rewritten
// to `own_folder`, stored in the entry's own file. Otherwise nothing: the
// recording lies in another data folder.
std::optional<nlohmann::json> take_moved_entry(const nlohmann::json& entry, const std::filesystem::path& file,
                                               const std::filesystem::path& own_folder);

}  // namespace calls
