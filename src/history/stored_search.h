#pragma once
// The search over the rows file as it lies on disk: a long history's search
// texts come to a few hundred megabytes there, which a start does not read
// and no search parses. A row's text is a JSON string, and a query written
// as the file writes its strings is found in it exactly where the query is
// found in the text, but for places inside an escape, which only a text
// holding a backslash has; such a text is read whole.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/index_files.h"

namespace history {

// A row of the rows file whose search text holds the query.
struct StoredMatch {
    std::string file;
    std::uint64_t size = 0;
    std::uint64_t modified_ns = 0;
};

// The rows of the rows file `disk` describes whose search text holds `query`
// (lower-case UTF-8) as one piece. Nothing when the rows file is no longer
// that one, or is not laid out as write_index lays it out.
std::optional<std::vector<StoredMatch>> stored_rows_holding(const std::filesystem::path& folder,
                                                            const IndexOnDisk& disk, std::string_view query);

}  // namespace history
