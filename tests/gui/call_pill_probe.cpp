// Shows the call pill as the call detector does (380 × 110, top right) with
// the product's shell; once its page is up it announces a call that asks,
// and reports "asked" with the rectangle (CSS pixels) of the pill's
// "Не писать" button. Then it waits to be ended while the test clicks it.
#include <thread>

#include "events/events.h"
#include "gui/probe_support.h"
#include "lib/app.h"
#include "overlay/window.h"

namespace {

void report_skip_button() {
    probe::poll_window(
            "call",
            "const b = [...document.querySelectorAll('button')].find((e) => e.textContent === 'Не писать');"
            "if (!b) return null; const r = b.getBoundingClientRect(); return [r.x, r.y, r.width, r.height];",
            [](const nlohmann::json& rect) { return rect.is_array(); },
            [](const nlohmann::json& rect) { probe::print("asked", rect); });
}

}  // namespace

int main() {
    return probe::run_main_window("call", [] {
        lib::app().minimize_window("main");
        std::thread([] {
            overlay::ensure_window(lib::app(), "call", "call.html", "Созвон", 380, 110, 1);
            probe::later(100, [] {
                probe::poll_window(
                        "call", "return document.documentElement.dataset.ready || null;",
                        [](const nlohmann::json& ready) { return ready == "1"; },
                        [](const nlohmann::json&) {
                            events::emit_to("call", "call:detected",
                                            {{"ask", true}, {"app", "Zoom"}, {"exe", "zoom.exe"}});
                            report_skip_button();
                        });
            });
        }).detach();
    });
}
