#pragma once
// The capture panel ("capture"): a see-through bar at the bottom of the monitor
// under the mouse, from which a screen, window or region recording starts.
#include <atomic>
#include <cstdint>
#include <optional>

#include "capture/panel_geometry.h"
#include "lib/app.h"
#include "lib/result.h"

namespace capture {

inline constexpr const char* kPanelLabel = "capture";

// Every opening moves it, so that a pending destroy of the hidden panel is dropped.
inline std::atomic<std::uint64_t> PANEL_GENERATION{0};
// Set while a region selection hid the panel; every opening clears it.
inline std::atomic<bool> PANEL_REOPEN{false};

// Clears the monitor-pick state and closes the picker windows.
void close_pick_windows(lib::App& app);
// Shows the capture panel, building it when needed, on the monitor under the mouse.
void open_panel(lib::App& app);
// Takes the panel off the screen and stops its meter; it is destroyed a minute
// later unless opened again.
void hide_panel(lib::App& app);
bool panel_visible(lib::App& app);
// Only the bar and, while the page shows it, the device list take the mouse.
lib::Status shape_panel(lib::App& app, const std::optional<ListRect>& list);

}  // namespace capture
