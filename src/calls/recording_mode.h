#pragma once
// What a recording session records, as the screen-recording start hands it to
// the recording engine.
#include <cstdint>
#include <variant>

namespace calls {

struct AudioMode {};
struct ScreenMode {
    std::uint32_t monitor = 0;  // a capture output's index
};
struct WindowMode {
    std::uint32_t pid = 0;
    std::uint64_t window = 0;  // X window id
};
struct RegionMode {
    std::int32_t x = 0, y = 0;
    std::uint32_t w = 0, h = 0;
};
using RecordingMode = std::variant<AudioMode, ScreenMode, WindowMode, RegionMode>;

}  // namespace calls
