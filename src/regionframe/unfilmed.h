#pragma once
// Our windows around a recorded region, the frame and the call pill, are
// never filmed: X cannot leave a window out of a grab, so what is drawn of
// them is cut out of every area a capture is filming (and of the recorded
// region), wherever the window manager may have them at the moment: a moved
// window is moved by the window manager a while after it is asked, its
// shape at once, so it is cut for the new place and for every place asked
// before that the window manager may not have reached yet.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/app.h"

namespace regionframe {

// While it lives, its area (desktop pixels) is being filmed.
class FilmedArea {
public:
    FilmedArea() = default;
    explicit FilmedArea(const lib::ScreenRect& area);
    FilmedArea(FilmedArea&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    FilmedArea& operator=(FilmedArea&& other) noexcept;
    FilmedArea(const FilmedArea&) = delete;
    FilmedArea& operator=(const FilmedArea&) = delete;
    ~FilmedArea() { end(); }

private:
    void end();
    std::uint64_t id_ = 0;
};

// The areas being filmed now.
std::vector<lib::ScreenRect> filmed_areas();

// A top-left corner of the frame window on the desktop.
using Corner = std::pair<int, int>;

// `drawn` (window pixels) without whatever of it would lie over one of
// `filmed` (desktop pixels) with the window's corner at any of `corners`.
std::vector<lib::ScreenRect> outside_filmed(std::vector<lib::ScreenRect> drawn, const std::vector<Corner>& corners,
                                            const std::vector<lib::ScreenRect>& filmed);

// The frame's line (3 pixels along the edges of a window of width × height),
// in window pixels, outside `filmed` at every one of `corners`.
std::vector<lib::ScreenRect> line_outside(int width, int height, const std::vector<Corner>& corners,
                                          const std::vector<lib::ScreenRect>& filmed);

// Puts our window `label` at `bounds` (desktop pixels), `drawn` being what
// of it is drawn at that size (window pixels): that is cut first, then the
// window manager is asked to move it. From any thread; on the event-loop
// thread a placement already under way elsewhere takes this one up instead
// of waiting for it. With a `clearance` it keeps that many pixels off the
// grab of a place no longer recorded, and off every grab while it is held:
// openbox may move a window before it shapes its own frame anew, whose
// background then shows a moment where the window was cut.
void place_unfilmed(lib::App& app, const std::string& label, const lib::ScreenRect& bounds,
                    std::vector<lib::ScreenRect> drawn, int clearance = 0);

// What of the window was last shown, window pixels (empty: the whole window);
// only that takes presses.
std::vector<lib::ScreenRect> unfilmed_shape(const std::string& label);

// The program drags the window from now on, or no longer.
void hold_unfilmed(const std::string& label, bool held);

// What of the window is drawn changed (the window manager kept it at another
// size): cut again where it was last put, not moved.
void redraw_unfilmed(lib::App& app, const std::string& label, std::vector<lib::ScreenRect> drawn);

// The frame window at `bounds`, its line drawn.
void place_frame(lib::App& app, const lib::ScreenRect& bounds);

// Every window cut again where it was last put: what is filmed changed, or
// the window manager has caught up with the moves asked of it.
void reshape_unfilmed(lib::App& app);

// X says the window stands at (x, y) now (desktop pixels); on the event loop.
void window_stands(lib::App& app, const std::string& label, int x, int y);

// The window is gone: nothing is remembered of its places.
void forget_unfilmed(const std::string& label);

}  // namespace regionframe
