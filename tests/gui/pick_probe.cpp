// Starts a screen pick with the product's shell and reports "pickers" with
// the number of monitors once the picker page of every monitor is ready;
// then waits to be ended.
#include <thread>

#include "capture/pick.h"
#include "gui/probe_support.h"
#include "lib/app.h"

namespace {

void wait_ready(std::size_t monitor, std::size_t monitors) {
    if (monitor == monitors) return probe::print("pickers", monitors);
    probe::poll_window(
            "capture-pick-" + std::to_string(monitor), "return document.documentElement.dataset.bridge || null;",
            [](const nlohmann::json& bridge) { return bridge == "ready"; },
            [monitor, monitors](const nlohmann::json&) { wait_ready(monitor + 1, monitors); });
}

}  // namespace

int main() {
    return probe::run_main_window("pick", [] {
        lib::app().minimize_window("main");
        std::thread([] {
            const auto started = capture::start_pick(lib::app(), "screen");
            if (!started) {
                probe::print("pick", started.error());
                probe::finish(1);
            }
            const auto monitors = lib::app().monitors().size();
            probe::later(100, [monitors] { wait_ready(0, monitors); });
        }).detach();
    });
}
