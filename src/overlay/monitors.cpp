#include "overlay/monitors.h"

#include <cstdint>

namespace overlay {

std::optional<lib::MonitorArea> monitor_at(const std::vector<lib::MonitorArea>& monitors, int x, int y) {
    for (const auto& monitor : monitors) {
        const auto& r = monitor.rect;
        if (r.x <= x && r.y <= y && x < std::int64_t{r.x} + r.w && y < std::int64_t{r.y} + r.h) return monitor;
    }
    return std::nullopt;
}

std::optional<lib::MonitorArea> monitor_under_cursor(lib::App& app) {
    const auto [x, y] = app.cursor_position().value_or(std::pair{0, 0});
    return monitor_at(app.monitors(), x, y);
}

}  // namespace overlay
