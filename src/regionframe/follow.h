#pragma once
// The region frame follows the call pill: while a region is recorded, a drag
// of the pill carries the frame by the same distance (kept on the region's
// monitor), and when the pill is let go the recording moves to the framed
// place and the pill is put beside the new region.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/app.h"
#include "regionframe/state.h"

namespace regionframe {

// The region's corner after a drag by (dx, dy), kept whole on the monitor (a
// region larger than the monitor stays at the monitor's corner).
std::pair<std::int32_t, std::int32_t> follow_corner(const RegionState& region, std::int64_t dx, std::int64_t dy,
                                                    const lib::ScreenRect& monitor);

// INFO "плашка области: <reason>", unless it was the last reason written.
void note_reason(std::string_view reason);

// Window-event handler: a move of the pill "call" to (x, y).
void follow_plate(lib::App& app, const std::string& label, int x, int y);
// The follow step with the mouse buttons already read.
void follow_move(lib::App& app, int x, int y, bool button_down);
// Waits for the pill to be let go (150 ms without moves, buttons up) and
// stores the framed region.
void plate_release_watch(lib::App& app);
// Puts the pill beside the stored region.
void replace_pill(lib::App& app);
// Where the drag under way has framed the region, until it is stored.
std::optional<RegionState> framed_by_drag();

}  // namespace regionframe
