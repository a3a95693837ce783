#pragma once
// A track's filter chain as the pages build it: validated from JSON, split into
// the stages that run (ffmpeg graphs between plug-ins), and the file in which
// a plug-in filter keeps its state.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace live_filters {

inline constexpr std::size_t kMaxFilters = 32;

struct Gain {
    double db = 0;
};
struct Invert {};
struct Noise {
    bool speex = false;
    std::int64_t suppress_level = -30;
};
struct Gate {
    double open_threshold = -26, close_threshold = -32;
    std::uint32_t attack_time = 25, hold_time = 200, release_time = 150;
};
struct Expander {
    double ratio = 2, threshold = -40;
    std::uint32_t attack_time = 10, release_time = 50;
    double output_gain = 0;
    bool rms = true;
};
struct Compressor {
    double ratio = 10, threshold = -18;
    std::uint32_t attack_time = 6, release_time = 60;
    double output_gain = 0;
};
struct Limiter {
    double threshold = -6;
    std::uint32_t release_time = 60;
};
struct Eq {
    double low = 0, mid = 0, high = 0;
};
struct Plugin {
    std::string path;
    std::string cid;  // 32 hexadecimal digits, upper case
    std::string name = "Плагин";
};

using AudioFilterKind = std::variant<Gain, Invert, Noise, Gate, Expander, Compressor, Limiter, Eq, Plugin>;

struct AudioFilter {
    std::string id;
    bool on = true;
    AudioFilterKind kind;
};

// Error: the first failure, as "не массив", "33 фильтров" or "фильтр 2: …".
lib::Result<std::vector<AudioFilter>> parse_chain(const nlohmann::json& value);

// A filter that cannot change the sound.
bool is_noop(const AudioFilter& filter);

// One step of running a chain: a plug-in, or built-in filters run as one
// ffmpeg graph. Points into the chain it was made from.
struct FilterStage {
    bool plugin = false;
    std::vector<const AudioFilter*> filters;
};

// Filters that are off or no-ops are left out; every plug-in splits the
// built-in filters around it.
std::vector<FilterStage> active_filters(const std::vector<AudioFilter>& chain);

// "<stem>.video-vst-<id>.state" beside `base`.
std::filesystem::path vst_state_path(const std::filesystem::path& base, std::string_view id);

// The chain of one track as the recording engine keeps it for live recording.
struct LiveFilterChain {
    std::vector<AudioFilter> filters;
    nlohmann::json value;
};

}  // namespace live_filters
