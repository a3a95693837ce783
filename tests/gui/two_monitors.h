#pragma once
// A desktop of two monitors side by side for one test: Xvfb has a single
// output and GDK lists no monitor without one, so this starts an X server
// with the dummy video driver (which has several outputs), lays out
// 1920 × 1080 (primary) and 1280 × 1024 to its right with xrandr, runs
// openbox on it and points DISPLAY there until the end of the test.
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "gui/gui_support.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace guitest {

inline constexpr const char* kDummyDriver = "/usr/lib/xorg/modules/drivers/dummy_drv.so";

class TwoMonitors {
public:
    // Empty error when the desktop is up; else what went wrong.
    std::string start(testsupport::TempEnv& env) {
        const auto root = env.root();
        testsupport::write_text(root / "xorg.conf", R"(Section "Device"
  Identifier "card"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "card"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3200 1080
  EndSubSection
EndSection
)");
        // The server writes its display number on stdout (-displayfd 1).
        server_.emplace(std::vector<std::string>{"/usr/lib/xorg/Xorg", "-displayfd", "1", "-config",
                                                 (root / "xorg.conf").string(), "-logfile",
                                                 (root / "xorg.log").string(), "-noreset", "-nolisten", "tcp"},
                        root, root / "xorg.out");
        std::string number;
        const bool up = eventually(
                [&] {
                    std::smatch m;
                    const auto out = testsupport::read_text(root / "xorg.out");
                    if (!std::regex_search(out, m, std::regex("(^|\n)(\\d+)\n"))) return false;
                    number = m[2];
                    return true;
                },
                std::chrono::seconds(20));
        if (!up) return "the dummy X server did not start: " + testsupport::read_text(root / "xorg.out");
        env.set_env("DISPLAY", ":" + number);
        for (const auto& args : {std::vector<std::string>{"/usr/bin/xrandr", "--output", "DUMMY0", "--mode",
                                                          "1920x1080", "--pos", "0x0", "--primary"},
                                 std::vector<std::string>{"/usr/bin/xrandr", "--addmode", "DUMMY1", "1280x1024"},
                                 std::vector<std::string>{"/usr/bin/xrandr", "--output", "DUMMY1", "--mode",
                                                          "1280x1024", "--pos", "1920x0"}}) {
            const auto done = testsupport::run_process(args);
            if (done.exit_code != 0) return args[1] + " " + args[2] + ": " + done.err;
        }
        const auto listed = testsupport::run_process({"/usr/bin/xrandr", "--listmonitors"});
        if (listed.out.find("Monitors: 2") == std::string::npos) return "xrandr lists: " + listed.out + listed.err;
        wm_.emplace(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"}, root, root / "openbox.log");
        return {};
    }

private:
    // Ended in the reverse order: the window manager before its server.
    std::optional<Background> server_;
    std::optional<Background> wm_;
};

}  // namespace guitest
