#pragma once
// What several benchmarks share: the median of their runs, and an X server of
// their own for those that open windows.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/result.h"
#include "platform/process.h"

namespace bench {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Xvfb on `display` (":96"), waited for until its socket is there, with
// DISPLAY pointing at it.
inline lib::Result<platform::Child> start_display(const std::string& display) {
    platform::ChildSpec xvfb;
    xvfb.program = "/usr/bin/Xvfb";
    xvfb.args = {display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
    auto server = platform::spawn_child(xvfb);
    if (!server) return server;
    const std::filesystem::path socket = "/tmp/.X11-unix/X" + display.substr(1);
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ::setenv("DISPLAY", display.c_str(), 1);
    // WebKit's sandbox cannot be set up for root inside a container.
    if (::geteuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    return server;
}

}  // namespace bench
