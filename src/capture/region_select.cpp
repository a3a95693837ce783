/*
 * Lays the selection windows over the monitors and keeps the focus on the one under the mouse.
 * open_region_select fills the shared table, shows the windows and starts the focus thread, which
 * works from fresh copies of that table until no window is visible. Windows are hidden rather than
 * destroyed after a selection, so an opening may find them already built and must place and reset
 * them again. Calls into the app work on copies, so the table's lock is not held during them.
 */
#include "capture/region_select.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

#include "capture/pick_state.h"
#include "capture/recording_prefs.h"
#include "events/events.h"
#include "lib/app_hooks.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "overlay/monitors.h"
#include "recwin/quality.h"
#include "screenrec/start.h"

namespace capture {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRegionPrefix = "region-";

lib::WindowSpec region_spec(const RegionWindow& entry) {
    lib::WindowSpec region;
    region.label = entry.label;
    region.url = "region.html";
    region.title = "Выделите область";
    // At least 1 by 1, even if the monitor reports an empty or negative size.
    region.width = std::max(entry.monitor.rect.w, 1);
    region.height = std::max(entry.monitor.rect.h, 1);
    region.decorations = false;
    region.resizable = false;
    region.transparent = true;
    region.always_on_top = true;
    region.skip_taskbar = true;
    region.visible = false;
    return region;
}

// Copying is cheap even with backdrops, since the entries share the pictures through shared_ptr.
std::vector<RegionWindow> table_copy() {
    std::lock_guard lock(region_windows_lock());
    return region_windows();
}

std::vector<MonitorGeometry> monitors_of(const std::vector<RegionWindow>& table) {
    std::vector<MonitorGeometry> monitors;
    for (const auto& entry : table) monitors.push_back(entry.monitor);
    return monitors;
}

bool any_region_visible(lib::App& app) {
    for (const auto& entry : table_copy())
        if (app.window_visible(entry.label).value_or(false)) return true;
    return false;
}

// Set, size, set again: a window manager may place a window once more when it maps it.
void lay_over(lib::App& app, const RegionWindow& entry) {
    const auto& r = entry.monitor.rect;
    (void)app.set_window_bounds(entry.label, {r.x, r.y, r.w, r.h});
}

nlohmann::json entry_view(const config::Config& settings, const RegionWindow& entry) {
    auto view = region_view(settings, entry.monitor);
    view["label"] = entry.label;
    view["backdrop"] = entry.backdrop ? nlohmann::json(*entry.backdrop) : nlohmann::json(nullptr);
    return view;
}

void start_focus_thread(lib::App& app) {
    // exchange returns the old value, so while one focus thread runs a further opening starts no
    // second one. The running thread reads the table anew each round and follows the new windows
    // by itself.
    if (REGION_FOCUS_ACTIVE.exchange(true)) return;
    try {
        lib::spawn_thread("vl-region-focus", [&app] { region_focus_loop(app); }).detach();
    } catch (const std::system_error&) {
        // Without this reset the flag would stay set with no thread behind it, and later openings
        // would never start one.
        REGION_FOCUS_ACTIVE.store(false);
    }
}

}  // namespace

std::mutex& region_windows_lock() {
    static std::mutex lock;
    return lock;
}

std::vector<RegionWindow>& region_windows() {
    static std::vector<RegionWindow> table;
    return table;
}

std::optional<std::size_t> cursor_monitor(const std::vector<MonitorGeometry>& monitors, int x, int y) {
    if (monitors.empty()) return std::nullopt;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& r = monitors[i].rect;
        if (x >= r.x && y >= r.y && std::int64_t{x} < std::int64_t{r.x} + r.w &&
            std::int64_t{y} < std::int64_t{r.y} + r.h)
            return i;
    }
    // A point between or outside the monitors falls back to the first, so a list that is not empty
    // gives an index in every case.
    return 0;
}

nlohmann::json region_view(const config::Config& settings, const std::optional<MonitorGeometry>& monitor) {
    nlohmann::json view = {{"instant", recording_prefs(settings).region_instant},
                           {"max_h", recwin::quality_preset(settings).height},
                           {"origin", {{"x", 0}, {"y", 0}}},
                           {"top", 0.0}};
    if (!monitor) return view;
    view["origin"] = {{"x", monitor->rect.x}, {"y", monitor->rect.y}};
    const double band = std::max(monitor->work.y - monitor->rect.y, 0);
    // A band of 48 pixels at scale 1.5 gives 32. A scale of zero or less is raised to 0.01, while
    // NaN passes through std::max and becomes null on the next line.
    const double top = band / std::max(monitor->scale, 0.01);
    view["top"] = std::isfinite(top) ? nlohmann::json(top) : nlohmann::json(nullptr);
    return view;
}

nlohmann::json region_view_for(const std::string& label) {
    std::optional<RegionWindow> found;
    {
        std::lock_guard lock(region_windows_lock());
        for (const auto& entry : region_windows())
            if (entry.label == label) found = entry;
    }
    // A label that is not in the table gets the plain view, without "label" and "backdrop". The
    // config is loaded after the lock is released.
    if (!found) return region_view(config::load(), std::nullopt);
    return entry_view(config::load(), *found);
}

void start_region_select(lib::App& app) {
    // Comes first so that the main window is put away before open_region_select takes the
    // backdrops.
    recwin::put_main_window_away(app);
    open_region_select(app);
}

void open_region_select(lib::App& app) {
    const auto monitors = app.monitors();
    if (monitors.empty()) {
        logs::warn("запись области: мониторы не найдены");
        return;
    }
    const auto [cx, cy] = app.cursor_position().value_or(std::pair{0, 0});
    // The dereference relies on the check for an empty list above.
    const auto under_cursor = *cursor_monitor(monitors, cx, cy);
    // Every picture before any selector is shown, so none holds another's dim.
    std::vector<lib::ScreenRect> areas;
    for (const auto& monitor : monitors) areas.push_back(monitor.rect);
    const auto backdrops = overlay::see_through_backdrops(areas);
    std::vector<RegionWindow> table;
    for (std::size_t i = 0; i < monitors.size(); ++i)
        table.push_back({kRegionPrefix + std::to_string(i), monitors[i], backdrops[i]});
    {
        std::lock_guard lock(region_windows_lock());
        // Stored in monitor order, before the local table is reordered for showing. With three
        // monitors and the mouse on the second, the windows are shown in the order 0, 2, 1.
        region_windows() = table;
    }
    // The window under the mouse last, so that it ends up with the focus.
    std::rotate(table.begin() + static_cast<std::ptrdiff_t>(under_cursor),
                table.begin() + static_cast<std::ptrdiff_t>(under_cursor) + 1, table.end());
    const auto settings = config::load();
    for (const auto& entry : table) {
        if (!app.has_window(entry.label)) {
            if (auto built = app.build_window(region_spec(entry)); !built) {
                logs::error("окно выделения области не создалось: " + built.error());
                continue;
            }
        }
        lay_over(app, entry);
        // Carries the full view, so a window kept from an earlier selection gets the present
        // settings, origin and backdrop before it is shown.
        events::emit_to(entry.label, "region:reset", entry_view(settings, entry));
        app.show_window(entry.label);
        // Compares addresses, so the loop has to go over references. If this last window could not
        // be built, none is focused here and the focus loop makes the first choice.
        if (&entry == &table.back()) app.focus_window(entry.label);
        lay_over(app, entry);
    }
    // Started after the windows are shown, because the loop ends as soon as it finds none visible.
    start_focus_thread(app);
    // Windows of monitors that are gone.
    for (auto n = monitors.size(); app.has_window(kRegionPrefix + std::to_string(n)); ++n)
        (void)app.destroy_window(kRegionPrefix + std::to_string(n));
}

// Hiding the windows also ends the focus loop, which sees that none is visible at its next round.
void hide_region_windows(lib::App& app) {
    for (const auto& entry : table_copy())
        if (app.has_window(entry.label)) app.hide_window(entry.label);
}

void region_began(const std::string& from) {
    logs::info("запись области: начали выделять на " + from);
    for (const auto& entry : table_copy())
        if (entry.label != from && numbered_label(entry.label, kRegionPrefix))
            events::emit_to(entry.label, "region:clear", {{"from", from}});
}

void region_focus_loop(lib::App& app) {
    // Gives the windows time to appear before the first visibility check, which would otherwise
    // end the loop.
    std::this_thread::sleep_for(150ms);
    std::optional<std::string> focused;
    // A replaced handle (the program ending) ends the thread too.
    while (lib::installed_app() == &app && any_region_visible(app)) {
        if (const auto cursor = app.cursor_position()) {
            // One copy serves both the search and the label lookup, so the index fits even if
            // another opening replaces the table meanwhile.
            const auto table = table_copy();
            if (const auto under = cursor_monitor(monitors_of(table), cursor->first, cursor->second)) {
                const auto& label = table[*under].label;
                // Focus is requested only when the mouse reaches another window, not on every
                // round of 40 ms. The label is remembered even if its window does not exist, so
                // that is not retried either.
                if (label != focused) {
                    if (app.has_window(label)) app.focus_window(label);
                    focused = label;
                }
            }
        }
        std::this_thread::sleep_for(40ms);
    }
    // Cleared as the last step, after which the next opening may start a new thread.
    REGION_FOCUS_ACTIVE.store(false, std::memory_order_release);
}

}  // namespace capture
