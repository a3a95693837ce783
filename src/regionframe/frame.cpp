/*
 * Builds, places and removes the window that outlines the recorded region. Creation reuses an
 * existing window and shows it after it has been placed; closing destroys it and clears the stored
 * region.
 */
#include "regionframe/frame.h"

#include "logs/log.h"
#include "regionframe/unfilmed.h"

namespace regionframe {
namespace {

lib::WindowSpec frame_spec(const RegionState& region, bool soon) {
    lib::WindowSpec frame;
    frame.label = kFrameLabel;
    frame.url = soon ? "frame.html?soon" : "frame.html";
    frame.title = "Область записи";
    const auto bounds = frame_bounds(region);
    frame.width = bounds.w;
    frame.height = bounds.h;
    frame.decorations = false;
    frame.resizable = false;
    frame.transparent = true;
    frame.always_on_top = true;
    frame.skip_taskbar = true;
    frame.visible = false;
    // The frame takes no keyboard focus, so showing it does not interrupt typing in the recorded
    // program.
    frame.focusable = false;
    return frame;
}

std::string mark_script(const char* mark, bool on) {
    return std::string("document.documentElement.classList.") + (on ? "add" : "remove") + "('" + mark + "')";
}

}  // namespace

lib::ScreenRect frame_bounds(const RegionState& region) {
    // The line's width is added on both sides: a region of 800×600 at (100, 100) gives 806×606 at
    // (97, 97).
    return {region.x - kLine, region.y - kLine, static_cast<int>(region.w) + 2 * kLine,
            static_cast<int>(region.h) + 2 * kLine};
}

void create_frame_window(lib::App& app, const RegionState& region, bool soon) {
    if (!app.has_window(kFrameLabel)) {
        if (auto built = app.build_window(frame_spec(region, soon)); !built) {
            logs::warn("рамка области не создалась: " + built.error());
            return;
        }
    } else {
        // An existing page is not reloaded, so its mark is switched by script; a new window gets
        // it through the address instead.
        app.run_window_script(kFrameLabel, mark_script("soon", soon));
    }
    (void)app.set_input_shape(kFrameLabel, {});
    // Only the line is the window, with a compositor or without: a
    // see-through inside is black once a compositor goes away, and it would
    // be recorded.
    place_frame(app, frame_bounds(region));
    app.show_window(kFrameLabel);
}

void mark_paused(lib::App& app, bool paused) { app.run_window_script(kFrameLabel, mark_script("paused", paused)); }

void close(lib::App& app) {
    if (app.has_window(kFrameLabel)) (void)app.destroy_window(kFrameLabel);
    forget_unfilmed(kFrameLabel);
    // With the region gone, a release watch still running finds no match for its pending move and
    // drops it.
    set_state(std::nullopt);
}

}  // namespace regionframe
