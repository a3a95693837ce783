/*
 * Answers which monitor a point or the mouse belongs to, and handles see-through windows on
 * desktops without compositing. The lookups work on a monitor list passed in or read from the app,
 * and give nothing only when that list is empty. The drawing and picture functions ask
 * x_compositing on each call and treat an unknown answer as composited, so shapes and desktop
 * pictures come into play only on a definite no.
 */
#include "overlay/monitors.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "logs/log.h"
#include "platform/compositing.h"
#include "platform/desktop_picture.h"

namespace overlay {

std::optional<lib::MonitorArea> monitor_at(const std::vector<lib::MonitorArea>& monitors, int x, int y) {
    for (const auto& monitor : monitors) {
        const auto& r = monitor.rect;
        // The sums are 64-bit so that a position plus a size cannot overflow. With monitors at 0
        // and 1920, each 1920 wide, x = 1920 fails the first test and falls to the second monitor,
        // so neighbours never share a column.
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
    // The empty list stands for the whole window, so this also undoes a shape set earlier.
    if (platform::x_compositing().value_or(true)) return app.set_visible_shape(label, {});
    return app.set_visible_shape(label, drawn);
}

std::shared_ptr<const std::string> see_through_backdrop(const lib::ScreenRect& area) {
    // Sizes of zero or less are turned away before the casts below, which would make a negative
    // width a huge unsigned one.
    if (platform::x_compositing().value_or(true) || area.w <= 0 || area.h <= 0) return nullptr;
    auto picture = platform::x_desktop_picture(
            {area.x, area.y, static_cast<std::uint32_t>(area.w), static_cast<std::uint32_t>(area.h)});
    if (picture) return std::make_shared<const std::string>(std::move(*picture));
    logs::warn("картинка рабочего стола не снялась: " + picture.error());
    return nullptr;
}

std::vector<std::shared_ptr<const std::string>> see_through_backdrops(const std::vector<lib::ScreenRect>& areas) {
    std::vector<std::shared_ptr<const std::string>> pictures(areas.size());
    if (platform::x_compositing().value_or(true)) return pictures;
    // A window hidden or minimised just before leaves the screen when the
    // window manager gets to it.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Pictures keep the index of their area; one that fails stays null in its place and the others
    // are still taken.
    for (std::size_t i = 0; i < areas.size(); ++i) pictures[i] = see_through_backdrop(areas[i]);
    return pictures;
}

void refresh_capture_exclusion(std::string_view label) {
    static std::once_flag told;
    // The flag is shared by all labels, so only the first caller's label reaches the log.
    std::call_once(told, [label] {
        logs::info("плашка «" + std::string(label) + "»: на X11 окно нельзя скрыть от записи экрана");
    });
}

}  // namespace overlay
