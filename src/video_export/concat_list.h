#pragma once
// The concat-demuxer list that joins a recording's segments in place: each
// plays at most its recorded length and the next starts at its own moment.
#include <string>
#include <vector>

#include "calls/manifest.h"

namespace video_export {

// "ffconcat version 1.0", one "file 'file:…'" line per segment with its
// outpoint (and, but for the last, its slot as duration), each line ended.
std::string write_concat_list(const std::vector<calls::RecordedSegment>& segments);

}  // namespace video_export
