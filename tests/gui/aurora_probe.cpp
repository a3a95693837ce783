// Opens the main window with the product's shell and default view settings,
// waits on Home for the page to settle, then reports
// what the background shows, the processor time its web process spends over a
// few seconds of idling, and what the page sees once the window is minimised.
// Prints one JSON line per step and ends with 0 when every step ran.
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "gui/probe_support.h"
#include "platform/webview.h"
#include "support/web_processes.h"

namespace {

using probe::finish;
using probe::later;
using probe::poll;
using probe::print;

constexpr int kSettleMs = 3000;
constexpr int kMeasuredMs = 6000;

// Home with the settings loaded; how the views are drawn, as the page was told.
const char* kHomeShown =
        "const { App } = await import('./src/app.js'); const app = App.instance;"
        "if (!app || app.state.screen !== 'home' || app.state.bgAnimated === undefined) return null;"
        "if (app.state.renderFacts === undefined) return null;"
        "return {facts: app.state.renderFacts};";

const char* kBackground =
        "const soft = document.querySelector('.vl-frame .aurora-soft');"
        "return {soft: !!soft, reason: soft ? soft.dataset.reason || '' : '',"
        " canvas: !!document.querySelector('.vl-frame canvas[aria-hidden]'),"
        " toasts: document.querySelectorAll('.toast-text').length};";

void measure_then(std::function<void(double percent)> then) {
    const double before = testsupport::web_process_cpu_seconds(::getpid());
    later(kMeasuredMs, [before, then] {
        const double spent = testsupport::web_process_cpu_seconds(::getpid()) - before;
        then(spent * 100000.0 / kMeasuredMs);
    });
}

void minimised() {
    (void)platform::iconify_window("main");
    poll(
            "return document.visibilityState;", [](const nlohmann::json& v) { return v == "hidden"; },
            [](const nlohmann::json& state) {
                print("minimised", {{"visibility", state}});
                measure_then([](double percent) {
                    print("minimised-cpu", {{"percent", percent}});
                    finish(0);
                });
            },
            100);
}

}  // namespace

int main() {
    return probe::run_main_window("проверка фона", [] {
        poll(
                kHomeShown, [](const nlohmann::json& v) { return v.is_object(); },
                [](const nlohmann::json& home) {
                    print("facts", home);
                    later(kSettleMs, [] {
                        measure_then([](double percent) {
                            poll(
                                    kBackground, [](const nlohmann::json& v) { return v.is_object(); },
                                    [percent](nlohmann::json shown) {
                                        shown["percent"] = percent;
                                        print("home", shown);
                                        minimised();
                                    });
                        });
                    });
                });
    });
}
