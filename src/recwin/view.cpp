/*
 * Drives the recording window from one stored JSON view, which is kept under a lock and also sent
 * to the page as an event. set_view stores the view, builds the window hidden if it is missing,
 * sizes it and sends the view. The window list then appears at once, while other views are shown
 * by fit_rec_window when the page reports its height, or by a delayed thread if it does not.
 * Hiding clears the stored view but keeps the window.
 */
#include "recwin/view.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <system_error>
#include <thread>

#include "events/events.h"
#include "lib/text.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "overlay/monitors.h"

namespace recwin {
namespace {

using namespace std::chrono_literals;

// Guards g_view, which holds JSON null when there is no view. It is held just for the copy or
// assignment, never across a window call.
std::mutex g_view_lock;
nlohmann::json g_view;

bool member_is(const nlohmann::json& view, const char* key, const char* value) {
    // A view that is no object, a missing key or a value that is not a string all count as no
    // match, so a malformed view cannot throw here.
    if (!view.is_object()) return false;
    const auto it = view.find(key);
    return it != view.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// A view shown while a recording runs leaves the keyboard where it is.
bool takes_focus(const nlohmann::json& view) {
    return !member_is(view, "phase", "call") && !member_is(view, "phase", "running");
}

// The clamp comes before the cast because converting a double outside the range of int is
// undefined.
int scaled(double logical, double scale) { return static_cast<int>(std::clamp(std::round(logical * scale), 0.0, 1e6)); }

// The monitor the window is on now, else the one under the mouse, else the first.
std::optional<lib::MonitorArea> window_monitor(lib::App& app) {
    const auto monitors = app.monitors();
    // The window's middle decides, so a window lying across two monitors stays with the one that
    // holds its centre.
    if (const auto bounds = app.window_bounds(kRecLabel))
        if (auto on = overlay::monitor_at(monitors, bounds->x + bounds->w / 2, bounds->y + bounds->h / 2)) return on;
    if (auto under = overlay::monitor_under_cursor(app)) return under;
    if (!monitors.empty()) return monitors.front();
    return std::nullopt;
}

void size_and_centre(lib::App& app, double width, double height) {
    if (const auto monitor = window_monitor(app))
        (void)app.set_window_bounds(kRecLabel, centred_bounds(*monitor, width, height));
}

lib::WindowSpec rec_spec(int width, int height) {
    lib::WindowSpec rec;
    rec.label = kRecLabel;
    rec.url = "rec.html";
    rec.title = "Запись";
    rec.width = width;
    rec.height = height;
    rec.center = true;
    rec.decorations = false;
    rec.resizable = false;
    rec.transparent = true;
    rec.always_on_top = true;
    // Built hidden so that it is not seen before size_and_centre has placed it.
    rec.visible = false;
    return rec;
}

// A view whose page never asked for its height still shows.
void show_later(lib::App& app) {
    try {
        lib::spawn_thread("", [&app] {
            std::this_thread::sleep_for(1500ms);
            (void)lib::with_installed_app(app, [&app] {
                const auto visible = app.window_visible(kRecLabel);
                // Unknown visibility ends the attempt, and a window already shown through
                // fit_rec_window is not shown again.
                if (!visible || *visible) return;
                app.show_window(kRecLabel);
                overlay::refresh_capture_exclusion(kRecLabel);
            });
        }).detach();
    } catch (const std::system_error&) {
        // The page's own height request shows it.
    }
}

}  // namespace

lib::ScreenRect centred_bounds(const lib::MonitorArea& monitor, double width, double height) {
    const int w = scaled(width, monitor.scale);
    const int h = scaled(height, monitor.scale);
    const auto& work = monitor.work;
    // Work area 1920×1040 at (0, 0), scale 1.5, logical size 400×210: the window becomes 600×315
    // at (660, 362). Adding the work area's origin keeps it on the right monitor when that one
    // does not start at zero.
    return {work.x + (work.w - w) / 2, work.y + (work.h - h) / 2, w, h};
}

void set_view(lib::App& app, nlohmann::json view) {
    const bool pick = member_is(view, "view", "pick");
    const bool focus = takes_focus(view);
    const int width = pick ? 420 : 400;
    const int height = pick ? 560 : 210;
    {
        std::lock_guard lock(g_view_lock);
        // Stored before the window is built and the event sent, so that a page still loading can
        // fetch the view through view_or_pick. It is copied, not moved, because the event below
        // needs it too.
        g_view = view;
    }
    if (!app.has_window(kRecLabel)) {
        if (const auto built = app.build_window(rec_spec(width, height)); !built) {
            logs::error("окно записи не создалось: " + built.error());
            // The view stays stored after a failed build; the next set_view tries to build the
            // window again.
            return;
        }
    }
    size_and_centre(app, width, height);
    events::emit_to(kRecLabel, "rec:view", view);
    if (!pick) return show_later(app);
    app.show_window(kRecLabel);
    if (focus) app.focus_window(kRecLabel);
    overlay::refresh_capture_exclusion(kRecLabel);
}

nlohmann::json current_view() {
    std::lock_guard lock(g_view_lock);
    return g_view;
}

nlohmann::json view_or_pick() {
    auto view = current_view();
    return view.is_null() ? nlohmann::json{{"view", "pick"}} : view;
}

void hide_rec_window(lib::App& app) {
    {
        std::lock_guard lock(g_view_lock);
        g_view = nullptr;
    }
    if (app.has_window(kRecLabel)) app.hide_window(kRecLabel);
}

void fit_rec_window(lib::App& app, double height) {
    if (!app.has_window(kRecLabel) || !std::isfinite(height)) return;
    // The size is applied even when the window is already visible, so a page can ask for a new
    // height at any time; 900 becomes 480 and 50 becomes 140.
    size_and_centre(app, 400, std::clamp(height, 140.0, 480.0));
    // A visible window returns here, so a later height request does not pull the keyboard focus to
    // it. Unknown visibility counts as hidden.
    if (app.window_visible(kRecLabel).value_or(false)) return;
    const bool focus = takes_focus(current_view());
    app.show_window(kRecLabel);
    if (focus) app.focus_window(kRecLabel);
}

std::string shown_start_error(const std::string& text) {
    // Tested first, because this text starts with a lower-case letter and would otherwise fall
    // under the general sentence below.
    if (text == "запись уже идёт") return "Уже идёт другая запись. Остановите её в трее и начните снова.";
    if (text.empty()) return text;
    const auto points = text::decode_utf8(text);
    // Text that does not decode as UTF-8 is not counted as lower-case, but can still be caught by
    // the two searches below.
    const bool lower = points && !points->empty() && text::is_lower(points->front());
    if (lower || text.find("os error") != std::string::npos || text.find('(') != std::string::npos)
        return "Не удалось начать запись. Подробности — в журнале приложения.";
    return text;
}

void report_start_error(lib::App& app, const std::string& text) {
    set_view(app, {{"view", "error"},
                   {"text", shown_start_error(text)},
                   {"retry_pick", text.starts_with("Этого окна уже нет")}});
}

}  // namespace recwin
