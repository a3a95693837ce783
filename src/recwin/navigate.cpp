#include "recwin/navigate.h"

#include "events/events.h"
#include "lib/app_hooks.h"

namespace recwin {

void navigate_main(lib::App& app, std::string_view reason, const nlohmann::json& target) {
    const auto& open = lib::app_hooks().open_main_window;
    if (!open) return;
    if (!app.has_window(lib::kMainWindowLabel)) return open(app, reason, target);
    open(app, reason, std::nullopt);
    events::emit("navigate", target);
}

}  // namespace recwin
