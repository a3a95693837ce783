// Opens the main window with the product's shell and checks its page from the
// inside: the bridge, one command, one event, one refused command; then puts
// a button with a tooltip on the page that opens a menu below it, reports
// where it stands ("tip", CSS pixels of the window) and waits for the file
// "tip.done" in its folder. Prints one JSON line per step and ends with 0
// when every step ran.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "events/events.h"
#include "gui/probe_support.h"

using probe::finish;
using probe::poll;
using probe::print;

namespace {

void wait_for_tip_done() {
    if (std::filesystem::exists("tip.done")) return finish(0);
    probe::later(100, wait_for_tip_done);
}

void put_tip_button() {
    poll(
            "const b = document.createElement('button'); b.textContent = 'Кнопка'; b.title = 'Подсказка кнопки';"
            "b.style.cssText = 'position:fixed;left:300px;top:200px;width:160px;height:40px;z-index:99999';"
            "b.onclick = () => { const m = document.createElement('div'); m.textContent = 'Первый пункт меню';"
            " m.style.cssText = 'position:fixed;left:300px;top:236px;width:300px;height:200px;background:#fff;"
            "z-index:99999'; document.body.append(m); };"
            "document.body.append(b); const r = b.getBoundingClientRect();"
            "return {x: r.x, y: r.y, w: r.width, h: r.height};",
            [](const nlohmann::json& v) { return v.is_object(); },
            [](const nlohmann::json& rect) {
                print("tip", rect);
                wait_for_tip_done();
            });
}

}  // namespace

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
                                                        put_tip_button();
                                                    });
                                        });
                            });
                });
    });
}
