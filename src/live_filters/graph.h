#pragma once
// Built-in filters as ffmpeg filter-graph text: one text per filter, and one
// graph per stage from the label "src" to the label "o".
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "live_filters/chain.h"

namespace live_filters {

// The file name of the noise model inside an ffmpeg's working folder.
inline constexpr const char* kNoiseModelFile = "std.rnnn";

struct EqGains {
    double low = 0, mid = 0, high = 0;
};

// Nothing (the filter cannot change the sound, or is a plug-in), a filter
// text, or the three band gains of an equaliser.
using FilterText = std::variant<std::monostate, std::string, EqGains>;
FilterText filter_text(const AudioFilterKind& kind);

// The graph of one built-in stage: stereo float at 48 kHz from [src] to [o].
std::string stage_graph(const std::vector<const AudioFilter*>& filters);

}  // namespace live_filters
