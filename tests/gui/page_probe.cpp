// Opens the main window with the product's shell and checks its page from the
// inside: the bridge, one command, one event, one refused command. Prints one
// JSON line per step and ends with 0 when every step ran.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "calls/calls.h"
#include "commands/app_state.h"
#include "dictation/dictation.h"
#include "events/events.h"
#include "hotkeys/hotkey_state.h"
#include "lib/main_window.h"
#include "lib/state_store.h"
#include "platform/gui.h"
#include "platform/webview.h"
#include "shell/gtk_host.h"
#include "ui_close/coordinator.h"
#include "updater/pending_update.h"

namespace {

void print(const std::string& step, const nlohmann::json& result) {
    std::printf("%s\n", nlohmann::json{{"step", step}, {"result", result}}.dump().c_str());
    std::fflush(stdout);
}

[[noreturn]] void finish(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

// Runs `body` in the page until `ok` accepts its result (every 100 ms, at most ~30 s).
void poll(const std::string& body, std::function<bool(const nlohmann::json&)> ok,
          std::function<void(const nlohmann::json&)> then, int tries = 300) {
    platform::call_page_function("main", body, [=](lib::Result<std::string> result) {
        nlohmann::json value = result ? nlohmann::json::parse(*result, nullptr, false) : nlohmann::json(result.error());
        if (result && ok(value)) return then(value);
        if (tries <= 0) {
            print("timeout", value);
            finish(1);
        }
        std::thread([=] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            platform::gui_post([=] { poll(body, ok, then, tries - 1); });
        }).detach();
    });
}

}  // namespace

int main() {
    lib::states().manage(std::make_shared<commands::AppState>());
    lib::states().manage(std::make_shared<ui_close::Coordinator>());
    lib::states().manage(std::make_shared<updater::PendingUpdate>());
    lib::states().manage(std::make_shared<hotkeys::HotkeyState>());
    lib::states().manage(std::make_shared<dictation::Dictation>());
    lib::states().manage(std::make_shared<calls::Calls>());
    if (!platform::gui_init()) {
        print("display", "no display");
        return 2;
    }
    static shell::GtkHost host(shell::generate_context());
    lib::set_app(&host);
    host.run([] {
        main_window::open(host, "проверка страницы", std::nullopt);
        poll(
            "return {ready: document.documentElement.dataset.bridge === 'ready', href: location.href,"
            " label: window.__VL__ ? window.__VL__.window.getCurrentWindow().label : null,"
            " text: document.title};",
            [](const nlohmann::json& v) { return v.is_object() && v.value("ready", false); },
            [](const nlohmann::json& loaded) {
                print("load", loaded);
                poll(
                    "const api = window.__VL__; window.__probe = [];"
                    "await api.event.listen('probe:ping', (e) => window.__probe.push(e.payload));"
                    "const pending = await api.core.invoke('ui_close_pending');"
                    "return {pending};",
                    [](const nlohmann::json& v) { return v.is_object(); },
                    [](const nlohmann::json& invoked) {
                        print("invoke", invoked);
                        events::emit("probe:ping", {{"n", 1}, {"text", "привет"}});
                        poll(
                            "return window.__probe;",
                            [](const nlohmann::json& v) { return v.is_array() && !v.empty(); },
                            [](const nlohmann::json& received) {
                                print("event", received);
                                poll(
                                    "try { await window.__VL__.core.invoke('plugin:updater|check');"
                                    " return {ok: true}; } catch (e) { return {error: e}; }",
                                    [](const nlohmann::json& v) { return v.is_object(); },
                                    [](const nlohmann::json& refused) {
                                        print("refused", refused);
                                        finish(0);
                                    });
                            });
                    });
            });
    });
    return 3;
}
