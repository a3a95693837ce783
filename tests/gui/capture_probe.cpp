// Opens the capture panel with the product's shell on the monitor under the
// mouse and reports, once its page shows the bar, {"targets": n}; a moment
// later it adds a device list to the panel's shape as the page would and
// reports "list". Then it waits to be ended.
#include <thread>

#include "capture/panel.h"
#include "gui/probe_support.h"
#include "lib/app.h"
#include "platform/webview.h"

namespace {

void wait_for_bar(int tries) {
    platform::call_page_function(
            "capture", "return document.querySelectorAll('.bar [data-target]').length;",
            [tries](lib::Result<std::string> result) {
                const auto count = result ? nlohmann::json::parse(*result, nullptr, false) : nlohmann::json();
                if (count == 3) {
                    probe::print("panel", {{"targets", count}});
                    probe::later(1000, [] {
                        std::thread([] {
                            (void)capture::shape_panel(lib::app(), capture::ListRect{300, 40, 240, 180});
                            probe::print("list", true);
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
        std::thread([] {
            capture::open_panel(lib::app());
            probe::later(100, [] { wait_for_bar(300); });
        }).detach();
    });
}
