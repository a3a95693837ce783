#include "overlay/monitors.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>

#include "logs/log.h"
#include "platform/compositing.h"

namespace overlay {

std::optional<lib::MonitorArea> monitor_at(const std::vector<lib::MonitorArea>& monitors, int x, int y) {
    for (const auto& monitor : monitors) {
        const auto& r = monitor.rect;
        if (r.x <= x && r.y <= y && x < std::int64_t{r.x} + r.w && y < std::int64_t{r.y} + r.h) return monitor;
    }
    // A point between or beside the monitors belongs to the primary one.
    if (monitors.empty()) return std::nullopt;
    const auto marked = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
    return marked != monitors.end() ? *marked : monitors.front();
}

std::optional<lib::MonitorArea> monitor_under_cursor(lib::App& app) {
    const auto [x, y] = app.cursor_position().value_or(std::pair{0, 0});
    return monitor_at(app.monitors(), x, y);
}

std::optional<lib::MonitorArea> primary_monitor(const std::vector<lib::MonitorArea>& monitors) {
    if (monitors.empty()) return std::nullopt;
    const auto marked = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
    if (marked != monitors.end()) return *marked;
    if (auto origin = monitor_at(monitors, 0, 0)) return origin;
    return monitors.front();
}

lib::Status draw_see_through(lib::App& app, std::string_view label, const std::vector<lib::ScreenRect>& drawn) {
    if (platform::x_compositing().value_or(true)) return app.set_visible_shape(label, {});
    return app.set_visible_shape(label, drawn);
}

void refresh_capture_exclusion(std::string_view label) {
    static std::once_flag told;
    std::call_once(told, [label] {
        logs::info("плашка «" + std::string(label) + "»: на X11 окно нельзя скрыть от записи экрана");
    });
}

}  // namespace overlay
