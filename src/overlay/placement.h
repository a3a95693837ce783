#pragma once
// Where a pill goes: pure arithmetic over the monitors, the mode and the
// position the user dragged it to.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "lib/app.h"

namespace overlay {

enum class Placement : std::uint8_t { BottomCentre = 0, TopRight = 1, Saved = 2, BesideRegion = 3, BottomRight = 4 };

using Rect = lib::ScreenRect;
using Monitor = lib::MonitorArea;

struct Point {
    std::int32_t x = 0, y = 0;
};

// `overlay.<label>_pos`: an array whose first two items are 32-bit integers.
std::optional<Point> saved_position(const config::Config& settings, const std::string& label);

// The pill's rectangle in screen pixels, or nothing without monitors. A saved
// position counts ("call" in mode Saved, every other label always) only when
// a monitor's work area holds the whole pill; else the mode's place.
std::optional<Rect> place_pill(const std::string& label, double width, double height, std::uint8_t mode,
                               const std::vector<Monitor>& monitors, const std::optional<Point>& saved);

}  // namespace overlay
