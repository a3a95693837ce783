// Opens region selection with the product's shell and reports "region" with
// the number of monitors once the page of every monitor is ready; then waits
// to be ended while the test drags a rectangle.
#include <thread>

#include "capture/region_select.h"
#include "gui/probe_support.h"
#include "lib/app.h"

namespace {

void wait_ready(std::size_t monitor, std::size_t monitors) {
    if (monitor == monitors) return probe::print("region", monitors);
    probe::poll_window(
            "region-" + std::to_string(monitor), "return document.documentElement.dataset.bridge || null;",
            [](const nlohmann::json& bridge) { return bridge == "ready"; },
            [monitor, monitors](const nlohmann::json&) { wait_ready(monitor + 1, monitors); });
}

}  // namespace

int main() {
    return probe::run_main_window("region", [] {
        // Out of the way of the window the test clicks through the frame.
        lib::app().minimize_window("main");
        std::thread([] {
            capture::start_region_select(lib::app());
            const auto monitors = lib::app().monitors().size();
            probe::later(100, [monitors] { wait_ready(0, monitors); });
        }).detach();
    });
}
