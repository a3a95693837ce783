/*
 * Opens, hides and shapes the capture panel window. Opening places and shapes the window before
 * showing it, then starts what belongs to an open panel: the microphone meter, the camera standby
 * and the capture probe. Hiding ends the meter and leaves the window in existence for a while, so
 * a quick reopening finds it ready. The same row list serves for drawing and for mouse input,
 * which keeps the two in step.
 */
#include "capture/panel.h"

#include "capture/mic_meter.h"
#include "capture/window_state.h"
#include "events/events.h"
#include "logs/log.h"
#include "overlay/keeper.h"
#include "overlay/monitors.h"
#include "screenrec/camera/standby_control.h"
#include "screenrec/capture_process.h"

namespace capture {
namespace {

lib::WindowSpec panel_spec() {
    lib::WindowSpec panel;
    panel.label = kPanelLabel;
    panel.url = "capture.html";
    panel.title = "Захват видео";
    panel.width = 588;
    panel.height = 316;
    panel.decorations = false;
    panel.resizable = false;
    panel.transparent = true;
    panel.always_on_top = true;
    panel.skip_taskbar = true;
    // Shown by create_panel only after its bounds and shape are set.
    panel.visible = false;
    return panel;
}

// The scale of the monitor that holds the window's top-left corner, else 1.
double window_scale(lib::App& app, const lib::ScreenRect& bounds) {
    const auto monitor = overlay::monitor_at(app.monitors(), bounds.x, bounds.y);
    return monitor ? monitor->scale : 1.0;
}

void create_panel(lib::App& app) {
    if (!app.has_window(kPanelLabel)) {
        if (auto built = app.build_window(panel_spec()); !built) {
            logs::error("панель захвата не создалась: " + built.error());
            return;
        }
    }
    // Without a monitor the window keeps the bounds it has, and opening goes on.
    if (const auto monitor = overlay::monitor_under_cursor(app))
        (void)app.set_window_bounds(kPanelLabel, panel_bounds(*monitor));
    (void)shape_panel(app, std::nullopt);
    // A hidden panel is reused with its page already loaded, so this event, not a page load, marks
    // an opening.
    events::emit_to(kPanelLabel, "capture:open", nullptr);
    app.show_window(kPanelLabel);
    app.focus_window(kPanelLabel);
    overlay::keep_on_top(app, kPanelLabel);
    // Restarts the meter when the panel was already open, so a second opening does not add a
    // second meter.
    start_mic_meter(app);
    screenrec::camera::standby_update(app);
    // A recording is near: its capture's start finds ffmpeg already asked.
    screenrec::warm_capture_probe();
}

}  // namespace

void open_panel(lib::App& app) {
    ++PANEL_GENERATION;
    PANEL_REOPEN.store(false);
    create_panel(app);
}

void hide_panel(lib::App& app) {
    // Comes before the window check, so the meter ends even when the window is already gone.
    stop_mic_meter();
    if (!app.has_window(kPanelLabel)) return;
    app.hide_window(kPanelLabel);
    // Passes the counter and its present value: a panel hidden at 4 and reopened moves it to 5,
    // and the pending destroy no longer matches.
    destroy_hidden_later(app, kPanelLabel, PANEL_GENERATION, PANEL_GENERATION.load());
}

bool panel_visible(lib::App& app) { return app.window_visible(kPanelLabel).value_or(false); }

lib::Status shape_panel(lib::App& app, const std::optional<ListRect>& list) {
    // Uses the window's actual physical size, which differs from the logical size in panel_spec:
    // at scale 1.5, 588 × 316 is 882 × 474.
    const auto bounds = app.window_bounds(kPanelLabel);
    if (!bounds) return lib::fail(bounds.error());
    std::vector<lib::ScreenRect> rows;
    for (const auto& part : panel_shape(bounds->w, bounds->h, window_scale(app, *bounds), list))
        for (const auto& row : overlay::round_rect_rows(part, bounds->w, bounds->h)) rows.push_back(row);
    // The panel's own parts take the clicks, and are all that is drawn where
    // the see-through rest would be black.
    (void)overlay::draw_see_through(app, kPanelLabel, rows);
    return app.set_input_shape(kPanelLabel, rows);
}

}  // namespace capture
