// Opens the main window with the product's shell and checks its page from the
// inside: the bridge, one command, one event, one refused command. Prints one
// JSON line per step and ends with 0 when every step ran.
#include <nlohmann/json.hpp>

#include "events/events.h"
#include "gui/probe_support.h"

using probe::finish;
using probe::poll;
using probe::print;

int main() {
    return probe::run_main_window("проверка страницы", [] {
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
}
