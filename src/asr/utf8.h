#pragma once
// UTF-8 steps of the recognisers' text assembly.
#include <string>
#include <string_view>
#include <vector>

namespace asr {

// Drops Unicode white space at the start; malformed bytes end the scan.
std::string trim_start_space(std::string_view s);

// Decodes bytes as UTF-8, putting U+FFFD for each maximal invalid subpart.
std::string decode_lossy(std::string_view bytes);

// Pieces between runs of Unicode white space; empty pieces are dropped.
std::vector<std::string> split_space(std::string_view s);

}  // namespace asr
