#pragma once
// Whether two path texts name the same recording.
#include <string_view>

namespace record_files {

// True when the texts are equal byte for byte, name the same existing file,
// or resolve to the same real path. Letter case counts.
bool same_path(std::string_view a, std::string_view b);

}  // namespace record_files
