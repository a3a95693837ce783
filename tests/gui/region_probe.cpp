// Opens region selection with the product's shell and reports "region" with
// the number of monitors once the page of every monitor is ready. The test
// then drags on the last monitor: "drawn" comes with the selection's
// rectangle (CSS pixels) once that page shows it, and "frame" once the
// region frame's page has loaded. Then it waits to be ended.
#include <atomic>
#include <thread>

#include "capture/region_select.h"
#include "gui/probe_support.h"
#include "lib/app.h"

namespace {

constexpr int kPatient = 600;  // tries 100 ms apart, while the test drags
std::atomic<bool> framed{false};

void wait_frame() {
    probe::poll_window(
            "regionframe", "return document.documentElement.dataset.bridge || null;",
            [](const nlohmann::json& bridge) { return bridge.is_string(); },
            [](const nlohmann::json&) {
                framed = true;
                probe::print("frame", true);
            },
            kPatient);
}

// Reports the selection each time it changes while the test drags, until
// the frame is there.
void track_drawn(const std::string& label, const nlohmann::json& last) {
    probe::poll_window(
            label,
            "if (!document.body.classList.contains('has-rect')) return false;"
            "const r = document.getElementById('sel').getBoundingClientRect(); return [r.x, r.y, r.width, r.height];",
            [](const nlohmann::json&) { return true; },
            [label, last](const nlohmann::json& rect) {
                if (rect.is_array() && rect != last) probe::print("drawn", rect);
                if (!framed)
                    probe::later(100, [label, next = rect.is_array() ? rect : last] { track_drawn(label, next); });
            });
}

void wait_ready(std::size_t monitor, std::size_t monitors) {
    if (monitor == monitors) {
        probe::print("region", monitors);
        track_drawn("region-" + std::to_string(monitors - 1), nullptr);
        return wait_frame();
    }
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
