#include "overlay/pill_shape.h"

#include <chrono>
#include <cmath>
#include <string>
#include <system_error>
#include <thread>

#include "lib/threads.h"
#include "overlay/monitors.h"
#include "overlay/round_shape.h"
#include "platform/compositing.h"

namespace overlay {
namespace {

// A body `inset` CSS pixels in from each edge, its corners `ellipse` wide.
struct PillBody {
    const char* label;
    double inset;
    double ellipse;
};
constexpr PillBody kCallCard{"call", 6, 32};
// A circle: its corner ellipse is the whole body.
constexpr PillBody kOrb{"dictation", 14, 160};

int pill_px(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

std::vector<lib::ScreenRect> body_rows(const PillBody& body, int width, int height, double scale) {
    const double s = std::isfinite(scale) && scale > 0 ? scale : 1.0;
    const int inset = pill_px(body.inset, s);
    return round_rect_rows({inset, inset, width - 1 - inset, height - 1 - inset, pill_px(body.ellipse, s)}, width,
                           height);
}

lib::Status draw_body(lib::App& app, const PillBody& body, const lib::ScreenRect& bounds) {
    const auto monitor = monitor_at(app.monitors(), bounds.x, bounds.y);
    return draw_see_through(app, body.label, body_rows(body, bounds.w, bounds.h, monitor ? monitor->scale : 1.0));
}

// The window manager may keep the window at another size than asked: the
// body follows the size it has a moment later.
void redraw_body_later(lib::App& app, const PillBody& body) {
    try {
        lib::spawn_thread("vl-pill-body", [&app, &body] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            (void)lib::with_installed_app(app, [&app, &body] {
                if (const auto now = app.window_bounds(body.label)) (void)draw_body(app, body, *now);
            });
        }).detach();
    } catch (const std::system_error&) {
        // The body drawn at the size asked stands.
    }
}

lib::Status set_body_bounds(lib::App& app, const PillBody& body, const lib::ScreenRect& bounds) {
    if (auto set = app.set_window_bounds(body.label, bounds); !set) return set;
    if (platform::x_compositing() == false) redraw_body_later(app, body);
    return draw_body(app, body, bounds);
}

}  // namespace

std::vector<lib::ScreenRect> call_card_rows(int width, int height, double scale) {
    return body_rows(kCallCard, width, height, scale);
}

std::vector<lib::ScreenRect> orb_rows(int width, int height, double scale) {
    return body_rows(kOrb, width, height, scale);
}

lib::Status set_call_bounds(lib::App& app, const lib::ScreenRect& bounds) {
    return set_body_bounds(app, kCallCard, bounds);
}

lib::Status set_orb_bounds(lib::App& app, const lib::ScreenRect& bounds) { return set_body_bounds(app, kOrb, bounds); }

}  // namespace overlay
