#include "overlay/monitors.h"

#include <mutex>
#include <string>

#include "capture/panel_geometry.h"
#include "logs/log.h"

namespace overlay {

std::optional<lib::MonitorArea> primary_monitor(const std::vector<lib::MonitorArea>& monitors) {
    if (monitors.empty()) return std::nullopt;
    if (auto origin = capture::monitor_at(monitors, 0, 0)) return origin;
    return monitors.front();
}

std::optional<lib::MonitorArea> monitor_at(lib::App& app, int x, int y) {
    const auto monitors = app.monitors();
    if (auto holding = capture::monitor_at(monitors, x, y)) return holding;
    return primary_monitor(monitors);
}

void refresh_capture_exclusion(std::string_view label) {
    static std::once_flag told;
    std::call_once(told, [label] {
        logs::info("плашка «" + std::string(label) + "»: на X11 окно нельзя скрыть от записи экрана");
    });
}

}  // namespace overlay
