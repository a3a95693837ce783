#pragma once
// What one video segment captures and how x11grab is told so.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/result.h"
#include "screenrec/outputs.h"

namespace screenrec {

struct MonitorTarget {
    std::uint32_t index = 0;  // a DxgiOutput index
};
struct WindowTarget {
    std::uint64_t window = 0;  // X window id
};
struct RegionTarget {
    std::int32_t x = 0, y = 0;
    std::uint32_t w = 0, h = 0;
};
using CaptureTarget = std::variant<MonitorTarget, WindowTarget, RegionTarget>;

struct PlacedRegion {
    DxgiOutput output;
    std::int32_t x = 0, y = 0;  // from the output's top-left corner
    std::uint32_t w = 0, h = 0;
};

// The index of the rectangle holding the region's centre, else the one with
// the largest overlap (a later one wins a tie); nothing without overlap.
std::optional<std::size_t> monitor_index_for_rect(const std::vector<RegionTarget>& rects, const RegionTarget& region);

// The monitor of the region and the region clipped to it with even sides;
// nothing when it lies on no monitor or a clipped side is below 64 pixels.
std::optional<PlacedRegion> monitor_for_rect(const std::vector<DxgiOutput>& outputs, std::int32_t x, std::int32_t y,
                                             std::uint32_t w, std::uint32_t h);

// The failure of a region that lies on no monitor any more (or never did).
inline constexpr const char* kRegionMonitorGone = "Экрана с этой областью больше нет. Выделите область заново.";

// The failure of a region that no monitor holds enough of: its monitor is
// gone when it overlaps none, else it is too small.
std::string region_failure(const std::vector<DxgiOutput>& outputs, const RegionTarget& region);

// The region of the same size kept whole on the primary monitor (else the
// first), with its frame where that fits, as near its old place as fits;
// nothing when no monitor holds it.
std::optional<RegionTarget> region_on_remaining_monitor(const std::vector<DxgiOutput>& outputs,
                                                        const RegionTarget& region);

struct PictureSize {
    std::uint32_t w = 0, h = 0;
};
// Scaled down to the preset's height (never up), each side at least 2 and even.
PictureSize picture_size(std::uint32_t w, std::uint32_t h, std::uint32_t max_height);

// Frames a second taken from the desktop and written to a segment.
inline constexpr std::uint32_t kCaptureFps = 30;

// The output's timing options: each frame keeps the time it was taken at
// (to a 90 kHz tick), the stream's nominal rate `kCaptureFps`.
std::vector<std::string> capture_timing();

// The x11grab input of a rectangle of the desktop or of one window, at
// `kCaptureFps`, the pointer left out (the editor draws it from the cursor trail).
std::vector<std::string> x11grab_rect_input(const std::string& display, std::int32_t x, std::int32_t y, std::uint32_t w,
                                            std::uint32_t h);
std::vector<std::string> x11grab_window_input(const std::string& display, std::uint64_t window);

// The filter chain: the first frame's own wall-clock time into the log (with
// "-copyts"), its timestamps from zero, scaled to the picture. With `from_us`
// (microseconds since 1970) the frames taken before that time are dropped.
std::string capture_filter_chain(const PictureSize& picture, std::optional<std::uint64_t> from_us = std::nullopt);

}  // namespace screenrec
