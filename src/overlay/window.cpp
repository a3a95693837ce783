#include "overlay/window.h"

#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "config/config.h"
#include "logs/log.h"
#include "overlay/keeper.h"
#include "overlay/monitors.h"
#include "overlay/placement.h"
#include "overlay/release.h"
#include "overlay/call_pill.h"
#include "overlay/pill_shape.h"
#include "platform/compositing.h"
#include "regionframe/state.h"

namespace overlay {

namespace {

using namespace std::chrono_literals;

constexpr int kSettleTries = 10;
constexpr auto kSettleWait = 120ms;

// Where the window was put; none when it was left where it is.
std::optional<lib::ScreenRect> place(lib::App& app, const std::string& label, double width, double height,
                                     std::uint8_t mode) {
    // Beside the recorded region while there is one; that also marks where code put it.
    if (label == "call" && mode == static_cast<std::uint8_t>(Placement::BesideRegion))
        if (auto beside = place_call_beside_region(app, width, height)) return beside;
    const auto r = place_pill(label, width, height, mode, app.monitors(), saved_position(config::load(), label));
    if (!r) return std::nullopt;
    const lib::ScreenRect bounds{r->x, r->y, r->w, r->h};
    if (label == "call")
        (void)set_call_bounds(app, bounds);
    else if (label == "dictation")
        (void)set_orb_bounds(app, bounds);
    else
        (void)app.set_window_bounds(label, bounds);
    return bounds;
}

bool at_place(lib::App& app, const std::string& label, const std::optional<lib::ScreenRect>& placed) {
    if (!placed) return true;
    const auto now = app.window_bounds(label);
    return now && now->x == placed->x && now->y == placed->y;
}

// Shows the pill again until the window manager has it up where it was put
// (a window manager may map a window shown again where it last stood); a
// pill hidden (or shown anew) since then is left as it is.
void settle(lib::App& app, const std::string& label, double width, double height, std::uint8_t mode,
            std::uint64_t generation, std::optional<lib::ScreenRect> placed) {
    bool seen = false;
    for (int i = 0; i < kSettleTries; ++i) {
        std::this_thread::sleep_for(kSettleWait);
        if (current_generation(label) != generation) return;
        const bool visible = app.window_visible(label).value_or(false);
        seen = seen || visible;
        if (visible && at_place(app, label, placed)) return;
        placed = place(app, label, width, height, mode);
        if (!visible) app.show_window(label);
    }
    if (!seen) logs::warn("плашка так и не показалась");
}

}  // namespace

void ensure_window(lib::App& app, const std::string& label, const std::string& page, const std::string& title,
                   double width, double height, std::uint8_t mode) {
    const auto generation = next_generation(label);  // cancels a release planned while it was hidden
    const bool existed = app.has_window(label);
    const auto began = std::chrono::steady_clock::now();
    if (!app.has_window(label)) {
        lib::WindowSpec pill;
        pill.label = label;
        pill.url = page;
        // Nothing composites: the window is only the circle the orb reaches
        // (its page says how far), drawn on the desktop's picture.
        if (label == "dictation" && platform::x_compositing() == false) pill.url += "?shaped";
        pill.title = title;
        pill.width = static_cast<int>(width);
        pill.height = static_cast<int>(height);
        pill.decorations = false;
        pill.resizable = false;
        // A pill above every window: see-through, never focused, out of the task bar.
        pill.transparent = true;
        pill.always_on_top = true;
        pill.skip_taskbar = true;
        pill.visible = false;
        pill.focusable = false;
        pill.shown_once_painted = true;
        if (const auto built = app.build_window(pill); !built) {
            logs::error("плашка «" + label + "» не создалась: " + built.error());
            return;
        }
    }
    if (!existed) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        logs::info("плашка «" + label + "» создана за " + std::to_string(ms.count()) + " мс");
    }
    const auto placed = place(app, label, width, height, mode);
    const bool was_visible = app.window_visible(label).value_or(false);
    if (label == "dictation" && !was_visible && placed) take_orb_backdrop(*placed);
    app.show_window(label);
    if (label == "call") {
        keep_on_top(app, label);
        if (!was_visible) refresh_capture_exclusion(label);
    }
    try {
        std::thread([&app, label, width, height, mode, generation, placed] {
            settle(app, label, width, height, mode, generation, placed);
        }).detach();
    } catch (const std::system_error&) {
        // The first show stands on its own.
    }
}

void place_window(lib::App& app, const std::string& label, double width, double height, std::uint8_t mode) {
    if (app.has_window(label)) (void)place(app, label, width, height, mode);
}

}  // namespace overlay
