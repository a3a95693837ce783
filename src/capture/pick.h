#pragma once
// The pick of a screen or a window: one dimming window per monitor that
// frames what lies under the mouse, a click that records it, Esc or a right
// click that brings the panel back.
#include <string>

#include <nlohmann/json.hpp>

#include "lib/app.h"
#include "lib/result.h"

namespace capture {

// "screen", "window" or "region" (the panel hides first). Error: "неизвестная цель".
lib::Status start_pick(lib::App& app, const std::string& kind);
// The view of the pick window `label`, or {"rect": null}.
nlohmann::json pick_view(const std::string& label);
// Records what lies under the mouse now; nothing there: the pick stays.
void pick_click(lib::App& app);
// Closes an open pick and shows the panel again; without a pick, nothing.
void cancel_pick(lib::App& app);

}  // namespace capture
