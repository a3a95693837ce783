// Opens the capture panel with the product's shell on the monitor under the
// mouse and reports, once its page shows the bar, {"targets": n}; a moment
// later it adds a device list to the panel's shape as the page would and
// reports "list"; then it brings its main window back maximised, as a user's
// may stand, starts a window pick and reports "framed" with the frame the
// first picker page shows (CSS pixels) and its caption. Then it waits to be
// ended.
#include <chrono>
#include <thread>

#include "capture/panel.h"
#include "capture/pick.h"
#include "gui/probe_support.h"
#include "lib/app.h"
#include "platform/webview.h"

namespace {

void wait_for_frame(int tries) {
    platform::call_page_function(
            "capture-pick-0",
            "const f = document.getElementById('frame');"
            "return f && f.style.display === 'block' ? [parseFloat(f.style.left), parseFloat(f.style.top),"
            " parseFloat(f.style.width), parseFloat(f.style.height), document.getElementById('title').textContent] : "
            "null;",
            [tries](lib::Result<std::string> result) {
                const auto frame = result ? nlohmann::json::parse(*result, nullptr, false) : nlohmann::json();
                if (frame.is_array()) return probe::print("framed", frame);
                if (tries <= 0) {
                    probe::print("timeout", "frame");
                    probe::finish(1);
                }
                probe::later(100, [tries] { wait_for_frame(tries - 1); });
            });
}

void wait_for_bar(int tries) {
    platform::call_page_function(
            "capture", "return document.querySelectorAll('.bar [data-target]').length;",
            [tries](lib::Result<std::string> result) {
                const auto count = result ? nlohmann::json::parse(*result, nullptr, false) : nlohmann::json();
                if (count == 3) {
                    probe::print("panel", {{"targets", count}});
                    probe::later(3000, [] {
                        std::thread([] {
                            (void)capture::shape_panel(lib::app(), capture::ListRect{300, 40, 240, 180});
                            probe::print("list", true);
                            lib::app().unminimize_window("main");
                            lib::app().set_window_maximized("main", true);
                            std::this_thread::sleep_for(std::chrono::seconds(4));
                            const auto picked = capture::start_pick(lib::app(), "window");
                            probe::print("pick", picked ? "" : picked.error());
                            probe::later(300, [] { wait_for_frame(300); });
                        }).detach();
                    });
                    return;
                }
                if (tries <= 0) {
                    probe::print("timeout", count);
                    probe::finish(1);
                }
                probe::later(100, [tries] { wait_for_bar(tries - 1); });
            });
}

}  // namespace

int main() {
    return probe::run_main_window("capture", [] {
        // Out of the way of the windows the test clicks.
        lib::app().minimize_window("main");
        std::thread([] {
            capture::open_panel(lib::app());
            probe::later(100, [] { wait_for_bar(300); });
        }).detach();
    });
}
