#pragma once
// The search's substring test over the rows' texts: hundreds of megabytes of
// lower-case Russian for a long history, and the scan runs as fast as memory
// gives it bytes. So the rows hold their text in a form of half the size:
// ASCII as it is, each letter of the basic Cyrillic block (U+0400–U+045F) in
// one byte, and any other character, or a malformed byte, as six bytes no
// one-byte character uses. One character's bytes never begin inside
// another's, so a query is found in that form exactly where its UTF-8 is
// found in the text.
//
// The scan filters 16 places at a time on two bytes of the query whose
// letters are rare in speech, and compares the whole query only where both
// are found.
#include <cstddef>
#include <string>
#include <string_view>

namespace history {

// The scan's form of UTF-8 text, and the text back from it.
std::string scan_text(std::string_view text);
std::string plain_text(std::string_view scanned);

struct ScanQuery {
    std::string text;             // in the scan's form
    std::size_t first_probe = 0;  // offsets into text of the two bytes filtered on
    std::size_t second_probe = 0;
};

ScanQuery scan_query(std::string_view text);

// The same for a query looked for in UTF-8 bytes as they are (the rows
// file's texts): probes on the bytes that tell the rarest letters apart.
ScanQuery utf8_query(std::string_view text);

// Whether `scanned` (scan_text of a row, or UTF-8 for utf8_query) holds the
// query's text as one piece.
bool holds_query(std::string_view scanned, const ScanQuery& query);

}  // namespace history
