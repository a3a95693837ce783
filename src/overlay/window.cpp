#include "overlay/window.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "config/config.h"
#include "logs/log.h"
#include "overlay/keeper.h"
#include "overlay/monitors.h"
#include "overlay/placement.h"
#include "overlay/release.h"
#include "overlay/pill_shape.h"
#include "regionframe/state.h"

namespace overlay {

namespace {

using namespace std::chrono_literals;

constexpr int kSettleTries = 10;
constexpr auto kSettleWait = 120ms;

void place(lib::App& app, const std::string& label, double width, double height, std::uint8_t mode) {
    // Beside the recorded region while there is one; that also marks where code put it.
    if (label == "call" && mode == static_cast<std::uint8_t>(Placement::BesideRegion) &&
        place_call_beside_region(app, width, height))
        return;
    const auto r = place_pill(label, width, height, mode, app.monitors(), saved_position(config::load(), label));
    if (!r) return;
    const lib::ScreenRect bounds{r->x, r->y, r->w, r->h};
    if (label == "call")
        (void)set_call_bounds(app, bounds);
    else if (label == "dictation")
        (void)set_orb_bounds(app, bounds);
    else
        (void)app.set_window_bounds(label, bounds);
}

// Shows the pill again until the window manager has it up; a pill hidden
// (or shown anew) since then is left as it is.
void settle(lib::App& app, const std::string& label, double width, double height, std::uint8_t mode,
            std::uint64_t generation) {
    for (int i = 0; i < kSettleTries; ++i) {
        std::this_thread::sleep_for(kSettleWait);
        if (current_generation(label) != generation) return;
        if (app.window_visible(label).value_or(false)) return;
        place(app, label, width, height, mode);
        app.show_window(label);
    }
    logs::warn("плашка так и не показалась");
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
        if (const auto built = app.build_window(pill); !built) {
            logs::error("плашка «" + label + "» не создалась: " + built.error());
            return;
        }
    }
    if (!existed) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        logs::info("плашка «" + label + "» создана за " + std::to_string(ms.count()) + " мс");
    }
    place(app, label, width, height, mode);
    const bool was_visible = app.window_visible(label).value_or(false);
    app.show_window(label);
    if (label == "call") {
        keep_on_top(app, label);
        if (!was_visible) refresh_capture_exclusion(label);
    }
    try {
        std::thread([&app, label, width, height, mode, generation] {
            settle(app, label, width, height, mode, generation);
        }).detach();
    } catch (const std::system_error&) {
        // The first show stands on its own.
    }
}

}  // namespace overlay
