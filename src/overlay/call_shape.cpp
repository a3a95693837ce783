/*
 * Fits the "call" window to new bounds and limits what is drawn of it to its rounded card. The
 * window is moved first, and a failure there is returned before anything is drawn; then the card's
 * rows are worked out for the monitor's scale and handed to draw_see_through.
 */
#include "overlay/call_shape.h"

#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

#include "lib/threads.h"
#include "overlay/monitors.h"
#include "overlay/round_shape.h"
#include "platform/compositing.h"

namespace overlay {
namespace {

constexpr double kCallCardInset = 6;
constexpr double kCallCardCorner = 16;

int call_card_px(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

lib::Status draw_call_card(lib::App& app, const lib::ScreenRect& bounds) {
    const auto monitor = monitor_at(app.monitors(), bounds.x, bounds.y);
    return draw_see_through(app, "call", call_card_rows(bounds.w, bounds.h, monitor ? monitor->scale : 1.0));
}

// The window manager may keep the window at another size than asked: the
// card follows the size it has a moment later.
void redraw_call_card_later(lib::App& app) {
    try {
        lib::spawn_thread("vl-call-card", [&app] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // The handle is compared by address before its first use here, because another app may
            // have been installed during the sleep.
            if (lib::installed_app() != &app) return;
            if (const auto now = app.window_bounds("call")) (void)draw_call_card(app, *now);
        }).detach();
    } catch (const std::system_error&) {
        // The card drawn at the size asked stands.
    }
}

}  // namespace

// At scale 1.5 a 300 × 90 window gets an inset of 9, so the card runs from 9, 9 to 290, 80, both
// ends included, with a corner diameter of 48.
std::vector<lib::ScreenRect> call_card_rows(int width, int height, double scale) {
    const double s = std::isfinite(scale) && scale > 0 ? scale : 1.0;
    const int inset = call_card_px(kCallCardInset, s);
    return round_rect_rows({inset, inset, width - 1 - inset, height - 1 - inset, call_card_px(2 * kCallCardCorner, s)},
                           width, height);
}

lib::Status set_call_bounds(lib::App& app, const lib::ScreenRect& bounds) {
    if (auto set = app.set_window_bounds("call", bounds); !set) return set;
    // An unknown answer does not equal false, so the second drawing is planned only where
    // compositing is known to be absent.
    if (platform::x_compositing() == false) redraw_call_card_later(app);
    return draw_call_card(app, bounds);
}

}  // namespace overlay
