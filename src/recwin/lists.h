#pragma once
// What the recording window offers: the windows of other programs that can be
// recorded and the monitors.
#include <nlohmann/json.hpp>

namespace recwin {

// [{hwnd, pid, exe, app, title, icon}], topmost first; `icon` a data address or null.
nlohmann::json list_windows();

// [{index, name, model, x, y, w, h, primary}] in the capture's order.
nlohmann::json list_monitors();

}  // namespace recwin
