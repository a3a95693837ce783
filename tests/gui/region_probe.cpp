// Opens region selection with the product's shell and reports "region" once
// the first monitor's page is ready; then waits to be ended while the test
// drags a rectangle.
#include <thread>

#include "capture/region_select.h"
#include "gui/probe_support.h"
#include "lib/app.h"
#include "platform/webview.h"

namespace {

void wait_ready(const std::string& label, int tries, std::function<void()> then) {
    platform::call_page_function(label, "return document.documentElement.dataset.bridge || null;",
                                 [label, tries, then](lib::Result<std::string> result) {
                                     if (result && *result == "\"ready\"") return then();
                                     if (tries <= 0) {
                                         probe::print("timeout", label);
                                         probe::finish(1);
                                     }
                                     probe::later(100, [label, tries, then] { wait_ready(label, tries - 1, then); });
                                 });
}

}  // namespace

int main() {
    return probe::run_main_window("region", [] {
        std::thread([] {
            capture::start_region_select(lib::app());
            probe::later(100, [] { wait_ready("region-0", 300, [] { probe::print("region", 1); }); });
        }).detach();
    });
}
