/*
 * Works out the rows of the pills' bodies, keeps the orb's window drawn to its circle, and holds
 * the last desktop picture taken for it. New bounds and new radii both end in draw_body, which
 * asks kOrb for rows at the window's size and the monitor's scale. The radius is an atomic and the
 * picture sits behind a mutex, since threads other than the setter's may read them.
 */
#include "overlay/pill_shape.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "events/events.h"
#include "lib/threads.h"
#include "overlay/monitors.h"
#include "overlay/round_shape.h"
#include "platform/compositing.h"

namespace overlay {
namespace {

int pill_px(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }
double usable_scale(double scale) { return std::isfinite(scale) && scale > 0 ? scale : 1.0; }

// How far the orb reaches now, in CSS pixels; its page says as it changes.
std::atomic<double> orb_radius{kOrbFullRadius};

struct OrbBackdrop {
    std::mutex lock;
    std::shared_ptr<const std::string> picture;
};
OrbBackdrop& orb_backdrop_slot() {
    static OrbBackdrop slot;
    return slot;
}

// A pill's window and the rows of its body at a size.
struct PillBody {
    const char* label;
    std::vector<lib::ScreenRect> (*rows)(int width, int height, double scale);
};
// The radius is read when rows are asked for, not when a drawing is planned, so a delayed redraw
// uses the newest one.
constexpr PillBody kOrb{"dictation",
                        [](int width, int height, double scale) { return orb_rows(width, height, scale, orb_radius); }};

lib::Status draw_body(lib::App& app, const PillBody& body, const lib::ScreenRect& bounds) {
    const auto monitor = monitor_at(app.monitors(), bounds.x, bounds.y);
    return draw_see_through(app, body.label, body.rows(bounds.w, bounds.h, monitor ? monitor->scale : 1.0));
}

// The delayed redraw keeps a reference to `body`, so the body passed must outlive that thread;
// kOrb does, being static.
lib::Status set_body_bounds(lib::App& app, const PillBody& body, const lib::ScreenRect& bounds) {
    if (auto set = app.set_window_bounds(body.label, bounds); !set) return set;
    if (platform::x_compositing() == false)
        redraw_later(app, body.label, [&app, &body](const lib::ScreenRect& now) { (void)draw_body(app, body, now); });
    return draw_body(app, body, bounds);
}

}  // namespace

void redraw_later(lib::App& app, const char* label, std::function<void(const lib::ScreenRect& now)> redraw) {
    try {
        // The callback is moved into the thread and runs inside with_installed_app after the
        // sleep, so whatever it captures by reference must still exist 300 ms after this call
        // returns.
        lib::spawn_thread("vl-pill-body", [&app, label, redraw = std::move(redraw)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            (void)lib::with_installed_app(app, [&app, label, &redraw] {
                if (const auto now = app.window_bounds(label)) redraw(*now);
            });
        }).detach();
    } catch (const std::system_error&) {
        // The body drawn at the size asked stands.
    }
}

std::vector<lib::ScreenRect> call_card_rows(int width, int height, double scale) {
    // A scale that is zero, negative or not finite counts as 1, so the card still gets its 6 pixel
    // inset.
    const double s = usable_scale(scale);
    const int inset = pill_px(6, s);
    return round_rect_rows({inset, inset, width - 1 - inset, height - 1 - inset, pill_px(32, s)}, width, height);
}

std::vector<lib::ScreenRect> orb_rows(int width, int height, double scale, double radius) {
    // A radius that is not finite becomes the full one before the clamp, which could not bring a
    // NaN into range.
    const int r = pill_px(std::clamp(std::isfinite(radius) ? radius : kOrbFullRadius, 1.0, kOrbFullRadius),
                          usable_scale(scale));
    // The right and bottom ends are inclusive, hence the - 1. A 188 window at scale 1 with radius
    // 80 gives left 14 and right 173, which is 160 pixels, and a corner diameter of 160 turns that
    // square into a circle.
    const int left = width / 2 - r, top = height / 2 - r;
    return round_rect_rows({left, top, left + 2 * r - 1, top + 2 * r - 1, 2 * r}, width, height);
}

lib::Status set_orb_bounds(lib::App& app, const lib::ScreenRect& bounds) { return set_body_bounds(app, kOrb, bounds); }

lib::Status set_orb_radius(lib::App& app, double radius) {
    // Stored before the window is looked up, so even when its bounds cannot be read the next
    // set_orb_bounds draws with this radius. The value is kept as given; orb_rows holds it to its
    // limits.
    orb_radius = radius;
    const auto bounds = app.window_bounds(kOrb.label);
    if (!bounds) return lib::fail(bounds.error());
    return draw_body(app, kOrb, *bounds);
}

void take_orb_backdrop(const lib::ScreenRect& bounds) {
    auto picture = see_through_backdrop(bounds);
    // Without a new picture the earlier one stays and the page is told nothing.
    if (!picture) return;
    {
        // The lock covers only the swap of the pointer and is released before the event goes out.
        // A page that missed the event can still be given the picture through orb_backdrop.
        auto& slot = orb_backdrop_slot();
        std::lock_guard lock(slot.lock);
        slot.picture = picture;
    }
    events::emit_to(kOrb.label, "dictation:backdrop", {{"backdrop", *picture}});
}

std::shared_ptr<const std::string> orb_backdrop() {
    auto& slot = orb_backdrop_slot();
    std::lock_guard lock(slot.lock);
    // The caller shares ownership, so the text stays valid after a later picture replaces it in
    // the slot.
    return slot.picture;
}

}  // namespace overlay
