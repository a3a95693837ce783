#pragma once
// The call pill's one owner of where it stands and of what of it is drawn
// and takes presses. Beside a recorded region nothing of ours may be filmed:
// X cannot leave a window out of a grab, so the pill is cut out of every
// grab it lies on (regionframe::place_unfilmed), and a cut part takes no
// press. The pill is cut so only while the user drags it; wherever code puts
// it, it goes where no grab reaches, so its pause and stop always answer.
#include <cstdint>
#include <optional>
#include <vector>

#include "lib/app.h"

namespace overlay {

// Gives the "call" window these bounds; only its card is drawn where nothing
// composites, and nothing of it over a grab.
lib::Status set_call_bounds(lib::App& app, const lib::ScreenRect& bounds);

// What of the pill takes presses now, in window pixels (empty: the whole
// window): the card, less what lies on a grab while it is dragged.
std::vector<lib::ScreenRect> call_input_shape();

// Where code last put the call pill beside the region.
struct CallPlacement {
    std::int32_t x = 0, y = 0;
};
std::optional<CallPlacement> call_placement();
void set_call_placement(const std::optional<CallPlacement>& placement);

// A window of width × height logical pixels 3 pixels below the rectangle,
// else above it, else over its lower edge, centred on it (or with its right
// edge at `right_edge`, desktop pixels), inside the work area of the
// rectangle's monitor (or the fallback's).
lib::ScreenRect place_below_rect(const lib::ScreenRect& r, double width, double height,
                                 const std::vector<lib::MonitorArea>& monitors, const lib::MonitorArea& fallback,
                                 std::optional<std::int64_t> right_edge = std::nullopt);

// `asked` (the pill beside `region`, inside `work`) where it lies on neither
// the region nor any of `grabs`: unchanged when it is clear, else the nearest
// place clear of them along its row, on the region's other side, or beyond
// everything below or above; `asked` when there is none.
lib::ScreenRect clear_of_grabs(const lib::ScreenRect& asked, const lib::ScreenRect& region,
                               const std::vector<lib::ScreenRect>& grabs, const lib::ScreenRect& work);

// Puts the "call" window beside the recorded region, clear of every grab
// still filmed, and remembers where; none without a region or a monitor. A
// pill that only changes its size keeps its right edge (`right_edge`), where
// its pause and stop stand.
std::optional<lib::ScreenRect> place_call_beside_region(lib::App& app, double width, double height,
                                                        std::optional<std::int64_t> right_edge = std::nullopt);

// The pill let go after a drag that framed `region` (not stored yet): put at
// once where place_call_beside_region will keep it beside that place.
void settle_call_beside(lib::App& app, const lib::ScreenRect& region);

}  // namespace overlay
