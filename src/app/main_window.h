#pragma once
// The one main window: raising it, building it when absent, and the guard that
// keeps two builds from running at once.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/app.h"
#include "lib/app_hooks.h"
#include "lib/result.h"

namespace main_window {

inline constexpr const char* kLabel = lib::kMainWindowLabel;

// The main window as the first build makes it (undecorated, centred, 1360 × 900,
// at least 680 × 700); with a navigation value, the script
// "window.__VL_NAV = <compact JSON>;" runs before the page's own.
lib::WindowSpec window_for(const std::optional<nlohmann::json>& navigation);

// Built: true; refused because another build runs: false; or the build error.
lib::Result<bool> build_once(lib::App& app, const lib::WindowSpec& window);

// Shows, unminimises and focuses the main window, building it when absent.
// Any thread.
void open(lib::App& app, std::string_view reason, const std::optional<nlohmann::json>& navigation);

}  // namespace main_window
