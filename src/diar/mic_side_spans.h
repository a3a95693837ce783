#pragma once
// When the microphone owner spoke in a recording, from the call voice record
// beside its media file; file diarisation takes these as the owner's spans.
#include <filesystem>
#include <vector>

#include "diar/cluster.h"

namespace callvoices {

// (start, end) of every phrase whose side is exactly "me", in record order;
// nothing when there is no usable record. Never fails.
std::vector<diar::Span> mic_side_spans(const std::filesystem::path& media);

}  // namespace callvoices
