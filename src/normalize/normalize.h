#pragma once
// Recognised words to finished text: spoken punctuation commands, spacing
// around marks and brackets, capitals at sentence starts.
#include <string>
#include <vector>

namespace normalize {

std::string normalize_text(const std::vector<std::string>& words, bool commands, bool sentence_start);

}  // namespace normalize
