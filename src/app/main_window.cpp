#include "app/main_window.h"

#include <atomic>

#include "logs/log.h"
#include "shell/context.h"

namespace main_window {
namespace {

std::atomic<bool> g_building{false};

}  // namespace

lib::WindowSpec window_for(const std::optional<nlohmann::json>& navigation) {
    lib::WindowSpec s = shell::main_window_description();
    if (navigation) s.init_script = "window.__VL_NAV = " + navigation->dump() + ";";
    return s;
}

lib::Result<bool> build_once(lib::App& app, const lib::WindowSpec& window) {
    if (g_building.exchange(true)) return false;
    struct Release {
        ~Release() { g_building.store(false); }
    } release;
    const auto built = app.build_window(window);
    if (!built) return lib::fail(built.error());
    return true;
}

void open(lib::App& app, std::string_view reason, const std::optional<nlohmann::json>& navigation) {
    logs::info("окно поднято: " + std::string(reason));
    if (app.has_window(kLabel)) {
        app.show_window(kLabel);
        app.unminimize_window(kLabel);
        app.focus_window(kLabel);
        return;
    }
    const auto built = build_once(app, window_for(navigation));
    if (!built) {
        logs::error("окно не открылось: " + built.error());
        return;
    }
    if (!built.value()) {
        logs::info("окно уже строится — второе не создаю");
        return;
    }
    app.unminimize_window(kLabel);
    app.focus_window(kLabel);
}

}  // namespace main_window
