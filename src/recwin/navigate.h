#pragma once
// Brings the main window to a screen and page from a small window.
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/app.h"

namespace recwin {

// Builds the main window at the target ({"screen", "page"?}) when it is gone;
// else raises it and sends every window "navigate" with the target.
void navigate_main(lib::App& app, std::string_view reason, const nlohmann::json& target);

}  // namespace recwin
