#pragma once
// The search's substring test over the rows' texts: tens of megabytes of
// lower-case Russian for a long history. memmem filters on the query's first
// byte, and in Cyrillic text that is the 0xD0 or 0xD1 each letter begins
// with: every other byte. This scan filters sixteen places at a time on two
// bytes of the query chosen to be rare in such text, and compares the whole
// query only where both are found.
#include <cstddef>
#include <string>
#include <string_view>

namespace history {

struct ScanQuery {
    std::string text;
    std::size_t first_probe = 0;  // offsets into text of the two bytes filtered on
    std::size_t second_probe = 0;
};

ScanQuery scan_query(std::string text);

// Whether `text` holds the query's text as one piece.
bool holds_query(std::string_view text, const ScanQuery& query);

}  // namespace history
